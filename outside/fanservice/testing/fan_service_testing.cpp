/*
 * Reaches the service from outside its interface: writes the two registry entries that lead from
 * its ProgID to the module, and reads or deletes its files directly. What a test reads here is
 * therefore what stands on disk, not what an object reports.
 */
#include "fan_service_testing.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "win32.h"

namespace fan_service_testing {
namespace {

void SetDefault(const std::wstring& key, const std::wstring& value) {
  // The null value name sets the key's default value, and the size is in bytes with the
  // terminating null included.
  LSTATUS status = RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  if (status != ERROR_SUCCESS)
    throw std::runtime_error("cannot register the fan service");
}

std::string Folder() {
  return plat::MachineRoot() + "/fanservice";
}

}  // namespace

std::string ServiceModulePath() {
  return KOVO_FAN_SERVICE_MODULE;
}

void RegisterFanService() {
  // Quoted so that a path with blanks stays one command.
  std::wstring module = L"\"" + plat::ToWindowsPath(ServiceModulePath()) + L"\"";
  SetDefault(L"KovoFanControlService.FanControlManager\\CLSID", kManagerClassText);
  SetDefault(std::wstring(L"CLSID\\") + kManagerClassText + L"\\LocalServer32", module);
}

std::vector<nlohmann::json> ReadFanJournal() {
  std::vector<nlohmann::json> lines;
  std::ifstream file(Folder() + "/journal.jsonl");
  std::string line;
  // A missing journal file ends the loop at once and gives an empty list; a broken line throws.
  while (std::getline(file, line)) {
    if (!line.empty())
      lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

void ClearFanJournal() {
  unlink((Folder() + "/journal.jsonl").c_str());
}

nlohmann::json ReadFanState() {
  std::ifstream file(Folder() + "/state.json");
  if (!file)
    return nullptr;
  std::stringstream text;
  text << file.rdbuf();
  // Text that is not JSON gives a discarded value instead of an exception.
  return nlohmann::json::parse(text.str(), nullptr, false);
}

}  // namespace fan_service_testing
