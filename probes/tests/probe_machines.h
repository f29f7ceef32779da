// The machine descriptions that the probe tests run against, and the files a machine root needs
// beyond its description: the disk devices and the system folder's dxgi.dll.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace probetest {

// machines/demo/machine.json as it is in the tree.
nlohmann::json DemoDescription();
// A second desktop: four DIMMs of which one reports no speed, an SSD and a hard disk, a
// composite USB receiver with two interface nodes beside a storage stick and a hub, network
// adapters on the board, on an extension card and virtual ones, and three graphics adapters.
nlohmann::json SecondDescription();

// Creates the all-users folder, <root>/devices/<NAME> for every disk of the description and,
// unless `dxgiModule` is empty, copies it to the system folder as dxgi.dll.
void LayOutDevices(const std::string& root, const nlohmann::json& description,
                   const std::string& dxgiModule);

// The host path of the inventory log folder of a machine root.
std::string InventoryLogFolder(const std::string& root);
// The text of every log file in that folder whose name starts with "<baseName>_".
std::string LogOf(const std::string& root, const std::string& baseName);

}  // namespace probetest
