/*
 * Lets a test put the ACPI service into the machine's registry and look at the calls it journaled.
 * Registration links the ProgID to the class and the class to the module's path, so it must come
 * before a client looks the service up. The journal functions work on the file under the machine
 * root directly, without going through the service.
 */
#include "acpi_service_testing.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "win32.h"

namespace acpi_testing {
namespace {

void SetDefault(const std::wstring& key, const std::wstring& value) {
  // A null value name sets the key's default value; the size is in bytes and includes the
  // terminating NUL.
  LSTATUS status = RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  if (status != ERROR_SUCCESS)
    throw std::runtime_error("cannot register the ACPI service");
}

std::string JournalPath() {
  return plat::MachineRoot() + "/acpi/journal.jsonl";
}

}  // namespace

std::string ServiceModulePath() {
  return KOVO_ACPI_SERVICE_MODULE;
}

void RegisterAcpiService(bool probeClass) {
  // The quotes keep a path with spaces together as one program name in the LocalServer32 command.
  std::wstring module = L"\"" + plat::ToWindowsPath(ServiceModulePath()) + L"\"";
  SetDefault(L"kvbexCom.axdata\\CLSID", kServiceClassText);
  SetDefault(std::wstring(L"CLSID\\") + kServiceClassText + L"\\LocalServer32", module);
  if (probeClass)
    SetDefault(std::wstring(L"CLSID\\") + kProbeClassText + L"\\LocalServer32", module);
}

std::vector<nlohmann::json> ReadAcpiJournal() {
  std::vector<nlohmann::json> lines;
  // A journal that does not exist yet gives an empty list, while a line that is not valid JSON
  // throws.
  std::ifstream file(JournalPath());
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty())
      lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

void ClearAcpiJournal() {
  unlink(JournalPath().c_str());
}

std::vector<nlohmann::json> JournalOf(const std::vector<nlohmann::json>& journal,
                                      const std::string& method) {
  std::vector<nlohmann::json> lines;
  for (const nlohmann::json& line : journal) {
    // Lines without a "method" compare as an empty name, so they are skipped for any real method.
    if (line.value("method", "") == method)
      lines.push_back(line);
  }
  return lines;
}

}  // namespace acpi_testing
