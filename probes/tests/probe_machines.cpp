/*
 * Supplies the machines that the probe tests run against and reads back what the probes logged
 * there. A description is a JSON value that a test may change before building a machine root from
 * it. LayOutDevices then adds the files that a description alone does not provide, and it needs a
 * root to work in, so it comes after the root is made and before a probe runs. LogOf is for
 * afterwards, and finds its files through InventoryLogFolder.
 */
#include "probe_machines.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "probe_paths.h"

namespace probetest {

namespace fs = std::filesystem;
using nlohmann::json;

// The file is parsed anew on each call, so a test can edit its copy without affecting another. A
// file that is missing or malformed makes the parse throw.
json DemoDescription() {
  std::ifstream in(kDemoDescription);
  return json::parse(in);
}

// A machine full of edge cases, on which many expected texts depend: a disk with geometry but no
// size, a memory module without a speed, two vendors sharing product id C548, and an adapter
// without a location. Tests also rely on the order of entries, and one addresses usb[3] by index.
json SecondDescription() {
  // The json delimiter is needed because the text itself contains a closing parenthesis followed
  // by a quote, as in "WAN Miniport (IP)", which would end a plain raw string. Backslashes are
  // escaped for JSON only, so four of them stand for two.
  return json::parse(R"json({
  "disks": [
    {"deviceId": "\\\\.\\PHYSICALDRIVE0", "model": "KV NVMe 2TB", "sizeBytes": 2000398934016,
     "bytesPerSector": 512, "mediaType": "SSD", "busType": "NVMe"},
    {"deviceId": "\\\\.\\PHYSICALDRIVE1", "model": "Archive 1TB", "mediaType": "HDD",
     "busType": "SATA",
     "geometry": {"cylinders": 121601, "tracksPerCylinder": 255, "sectorsPerTrack": 63,
                  "bytesPerSector": 512}}
  ],
  "usb": [
    {"vid": "046D", "pid": "C548", "manufacturer": "Logitech", "description": "USB Composite Device",
     "instanceId": "USB\\VID_046D&PID_C548\\5&1D2C3B4A&0&2", "deviceClass": 0,
     "interfaces": [{"class": 3, "protocol": 1}, {"class": 3, "protocol": 2}]},
    {"vid": "046D", "pid": "C548", "manufacturer": "(Standard system devices)",
     "description": "USB Input Device", "instanceId": "USB\\VID_046D&PID_C548&MI_00\\6&2A&0&0000"},
    {"vid": "046D", "pid": "C548", "manufacturer": "(Standard system devices)",
     "description": "USB Input Device", "instanceId": "USB\\VID_046D&PID_C548&MI_01\\6&2A&0&0001"},
    {"vid": "0781", "pid": "5581", "manufacturer": "Compatible USB storage device",
     "description": "USB Mass Storage Device", "instanceId": "USB\\VID_0781&PID_5581\\4C5300011",
     "interfaces": [{"class": 8, "protocol": 80}]},
    {"vid": "05E3", "pid": "0610", "manufacturer": "(Standard USB HUBs)",
     "description": "Generic USB Hub", "instanceId": "USB\\VID_05E3&PID_0610\\5&3B&0&4",
     "deviceClass": 9, "interfaces": [{"class": 9, "protocol": 0}]},
    {"vid": "1A2C", "pid": "C548", "manufacturer": "Kovobyn Computer Inc.",
     "description": "KOVO Light Bar", "instanceId": "USB\\VID_1A2C&PID_C548\\KV0002",
     "interfaces": [{"class": 255, "protocol": 0}]}
  ],
  "graphics": [
    {"name": "NVIDIA GeForce RTX 4080", "manufacturer": "NVIDIA", "vendorId": 4318,
     "dedicatedVideoMemory": 8589934592, "sharedSystemMemory": 16777216000},
    {"name": "AMD Radeon RX 7600", "manufacturer": "Advanced Micro Devices, Inc.",
     "vendorId": 4098, "dedicatedVideoMemory": 4294967296, "sharedSystemMemory": 16777216000},
    {"name": "Microsoft Basic Render Driver", "manufacturer": "Microsoft", "vendorId": 5140,
     "dedicatedVideoMemory": 0, "sharedSystemMemory": 16777216000}
  ],
  "network": [
    {"name": "Realtek PCIe 2.5GbE Family Controller", "pnpDeviceId": "PCI\\VEN_10EC&DEV_8125\\01",
     "location": "PCI bus 6, device 0, function 0", "capabilities": 0},
    {"name": "Intel(R) Ethernet Controller X550", "pnpDeviceId": "PCI\\VEN_8086&DEV_1563\\02",
     "location": "PCI bus 3, device 0, function 0", "capabilities": 128},
    {"name": "Microsoft Kernel Debug Network Adapter", "pnpDeviceId": "ROOT\\KDNIC\\0000",
     "location": "PCI bus 0, device 0, function 0", "capabilities": 0},
    {"name": "WAN Miniport (IP)", "pnpDeviceId": "SWD\\MSRRAS\\MS_NDISWANIP",
     "location": "PCI", "capabilities": 0},
    {"name": "Removable Test Adapter", "pnpDeviceId": "PCI\\VEN_1234&DEV_0001\\03",
     "location": "PCI bus 7, device 0, function 0", "capabilities": 132},
    {"name": "Adapter Without Location", "pnpDeviceId": "PCI\\VEN_1234&DEV_0002\\04",
     "capabilities": 0}
  ],
  "wmi": {
    "ROOT\\CIMV2": {
      "Win32_Processor": [
        {"DeviceID": "CPU0", "Manufacturer": "AuthenticAMD",
         "Name": "AMD Ryzen 9 7950X 16-Core Processor"}
      ],
      "Win32_PhysicalMemory": [
        {"Tag": "Physical Memory 0", "Capacity": 17179869184, "ConfiguredClockSpeed": 4800,
         "Manufacturer": "Samsung"},
        {"Tag": "Physical Memory 1", "Capacity": 17179869184, "ConfiguredClockSpeed": 4800,
         "Manufacturer": "Samsung"},
        {"Tag": "Physical Memory 2", "Capacity": 34359738368, "Manufacturer": "SK Hynix"},
        {"Tag": "Physical Memory 3", "Capacity": 34359738368, "ConfiguredClockSpeed": 4800,
         "Manufacturer": "SK Hynix"}
      ],
      "Win32_VideoController": [
        {"DeviceID": "VideoController1", "Name": "NVIDIA GeForce RTX 4080"},
        {"DeviceID": "VideoController2", "Name": "AMD Radeon RX 7600"},
        {"DeviceID": "VideoController3", "Name": "Microsoft Basic Render Driver"}
      ],
      "Win32_DiskDrive": [
        {"DeviceID": "\\\\.\\PHYSICALDRIVE0", "Name": "\\\\.\\PHYSICALDRIVE0"},
        {"DeviceID": "\\\\.\\PHYSICALDRIVE1", "Name": "\\\\.\\PHYSICALDRIVE1"}
      ]
    },
    "ROOT\\microsoft\\windows\\storage": {
      "MSFT_PhysicalDisk": [
        {"DeviceId": "0", "FriendlyName": "KV NVMe 2TB", "MediaType": 4},
        {"DeviceId": "1", "FriendlyName": "Archive 1TB", "MediaType": 3}
      ]
    }
  }
})json");
}

// Gives every described disk a file that can be opened and, unless dxgiModule is empty, puts that
// module into the system folder as dxgi.dll.
void LayOutDevices(const std::string& root, const json& description,
                   const std::string& dxgiModule) {
  fs::create_directories(root + "/devices");
  fs::create_directories(root + "/drive_c/ProgramData");
  for (const json& disk : description.value("disks", json::array())) {
    std::string id = disk.value("deviceId", std::string());
    // Keeps what follows the last backslash: \\.\PHYSICALDRIVE0 becomes PHYSICALDRIVE0. Without a
    // backslash, npos + 1 wraps to 0 and the whole id is used.
    std::string name = id.substr(id.find_last_of('\\') + 1);
    // The temporary stream closes at the end of the statement, leaving a file of one zero byte. It
    // exists to be opened; the disk's size is not its length.
    std::ofstream(root + "/devices/" + name).put('\0');
  }
  if (!dxgiModule.empty()) {
    fs::path system = fs::path(root) / "drive_c" / "Windows" / "System32";
    fs::create_directories(system);
    // Overwriting allows the same root to be laid out twice; by default copy_file fails when the
    // target exists.
    fs::copy_file(dxgiModule, system / "dxgi.dll", fs::copy_options::overwrite_existing);
  }
}

// Has to name the folder that the probes write to, since LogOf treats a folder that is not there
// as one without logs.
std::string InventoryLogFolder(const std::string& root) {
  return root + "/drive_c/ProgramData/KOVO/BRISVEL SKARN Diagnosis/HwInventory_plugin";
}

// Joins the content of all logs of one probe, or returns an empty text if there are none.
// Directory order is unspecified, so callers should look for lines and not rely on the order of
// files.
std::string LogOf(const std::string& root, const std::string& baseName) {
  std::string text;
  std::error_code error;
  // With the error code argument a missing folder yields an empty range instead of an exception,
  // so a probe that never logged shows up as a failed text check.
  for (const auto& entry : fs::directory_iterator(InventoryLogFolder(root), error)) {
    std::string name = entry.path().filename().string();
    // The underscore ends the name, so a probe whose name merely begins with baseName is not
    // picked up.
    if (name.rfind(baseName + "_", 0) != 0 || entry.path().extension() != ".log")
      continue;
    std::ifstream in(entry.path());
    std::stringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  return text;
}

}  // namespace probetest
