// Test support for code that drives the fan-control service: registers the stand-in in the
// registry of the machine that KOVO_MACHINE names (a TempMachine's), as kvmachine install does,
// and reads what the service holds and journaled.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fan_service_testing {

inline constexpr wchar_t kManagerClassText[] = L"{3E8B5C21-7A4D-4C19-8F62-1D9E4B70A53C}";

// The built module, as a host path.
std::string ServiceModulePath();
// HKCR\KovoFanControlService.FanControlManager\CLSID and HKCR\CLSID\{...}\LocalServer32.
void RegisterFanService();

// The journal lines written so far, oldest first.
std::vector<nlohmann::json> ReadFanJournal();
void ClearFanJournal();
// The service's state (the state file; null before the service was first used).
nlohmann::json ReadFanState();

}  // namespace fan_service_testing
