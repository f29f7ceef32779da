// Test support for code that calls the ACPI service: registers the stand-in in the registry of
// the machine that KOVO_MACHINE names (a TempMachine's), as kvmachine install does, and reads the
// service's journal of calls.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace acpi_testing {

inline constexpr wchar_t kServiceClassText[] = L"{5C1E7A2B-8D34-4F6A-9B0E-3A7C2D19E4F1}";
inline constexpr wchar_t kProbeClassText[] = L"{BC50CF2A-E12C-4F18-90CE-714CC8600CEE}";

// The built module, as a host path.
std::string ServiceModulePath();
// HKCR\kvbexCom.axdata\CLSID and HKCR\CLSID\{...}\LocalServer32; with the probe class also its
// own LocalServer32 (the service serves it only when the description's acpi.probeClass is true).
void RegisterAcpiService(bool probeClass = false);

// The journal lines written so far, oldest first.
std::vector<nlohmann::json> ReadAcpiJournal();
void ClearAcpiJournal();
// The lines of one method.
std::vector<nlohmann::json> JournalOf(const std::vector<nlohmann::json>& journal,
                                      const std::string& method);

}  // namespace acpi_testing
