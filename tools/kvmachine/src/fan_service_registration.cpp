#include "fan_service_registration.h"

#include "failure.h"
#include "machine_scope.h"
#include "plat/text.h"
#include "win32.h"

namespace kvmachine {
namespace {

constexpr wchar_t kFanServiceProgId[] = L"KovoFanControlService.FanControlManager";
constexpr wchar_t kFanServiceClass[] = L"{3E8B5C21-7A4D-4C19-8F62-1D9E4B70A53C}";
constexpr char kFanServiceModule[] = "KovoFanControlService.dll";

void SetDefaultValue(const std::wstring& key, const std::wstring& value) {
  LSTATUS status = RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  if (status != ERROR_SUCCESS)
    throw Failure("cannot register HKCR\\" + plat::ToUtf8(key) + " (error " +
                  std::to_string(status) + ")");
}

}  // namespace

void RegisterFanControlService(const std::string& root, const InstallResult& result,
                               std::ostream& out) {
  const InstalledFile* module = nullptr;
  for (const InstalledFile& file : result.installed) {
    if (file.entry.file == kFanServiceModule)
      module = &file;
  }
  if (module == nullptr)
    return;
  MachineScope scope(root);
  std::wstring server = L"\"" + module->entry.to + L"\"";
  SetDefaultValue(std::wstring(kFanServiceProgId) + L"\\CLSID", kFanServiceClass);
  SetDefaultValue(std::wstring(L"CLSID\\") + kFanServiceClass + L"\\LocalServer32", server);
  out << "registered " << plat::ToUtf8(kFanServiceProgId) << " " << plat::ToUtf8(kFanServiceClass)
      << "\n";
}

}  // namespace kvmachine
