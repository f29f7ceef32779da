#include "com_registration.h"

#include "failure.h"
#include "machine_scope.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "win32.h"

namespace kvmachine {
namespace {

constexpr wchar_t kAcpiProgId[] = L"kvbexCom.axdata";
constexpr wchar_t kAcpiServiceClass[] = L"{5C1E7A2B-8D34-4F6A-9B0E-3A7C2D19E4F1}";
constexpr wchar_t kAcpiProbeClass[] = L"{BC50CF2A-E12C-4F18-90CE-714CC8600CEE}";
constexpr char kAcpiModule[] = "kvbexCom.dll";

void SetDefaultValue(const std::wstring& key, const std::wstring& value) {
  // The null value name selects the key's default value. The length is in bytes and counts the
  // closing null: a 38-character CLSID goes out as 39 WCHARs.
  LSTATUS status = RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  if (status != ERROR_SUCCESS)
    throw Failure("cannot register HKCR\\" + plat::ToUtf8(key) + " (error " +
                  std::to_string(status) + ")");
}

bool DescriptionWantsProbeClass() {
  nlohmann::json description = plat::MachineDescription();
  if (!description.contains("acpi") || !description["acpi"].is_object())
    return false;
  const nlohmann::json& acpi = description["acpi"];
  return acpi.contains("probeClass") && acpi["probeClass"].is_boolean() &&
         acpi["probeClass"].get<bool>();
}

}  // namespace

const InstalledFile* FindInstalledFile(const InstallResult& result, const std::string& fileName) {
  const InstalledFile* found = nullptr;
  for (const InstalledFile& file : result.installed) {
    // Names must match exactly, letter case included, and the last match wins. The pointer refers
    // into `result`, so it holds only while that list lives unchanged.
    if (file.entry.file == fileName)
      found = &file;
  }
  return found;
}

void RegisterClassServer(const std::wstring& clsid, const std::wstring& server) {
  // The quotes keep a path with spaces together, since LocalServer32 holds a command line.
  SetDefaultValue(L"CLSID\\" + clsid + L"\\LocalServer32", L"\"" + server + L"\"");
}

void RegisterLocalServer(const std::wstring& progId, const std::wstring& clsid,
                         const std::wstring& server) {
  SetDefaultValue(progId + L"\\CLSID", clsid);
  RegisterClassServer(clsid, server);
}

void RegisterAcpiService(const std::string& root, InstallResult& result, std::ostream& out) {
  const InstalledFile* module = FindInstalledFile(result, kAcpiModule);
  if (module == nullptr)
    return;
  MachineScope scope(root);
  RegisterLocalServer(kAcpiProgId, kAcpiServiceClass, module->entry.to);
  out << "registered kvbexCom.axdata " << plat::ToUtf8(kAcpiServiceClass) << "\n";
  result.registered.push_back("kvbexCom.axdata");
  if (DescriptionWantsProbeClass()) {
    RegisterClassServer(kAcpiProbeClass, module->entry.to);
    out << "registered the ACPI item collection probe " << plat::ToUtf8(kAcpiProbeClass) << "\n";
    result.registered.push_back("ACPI item collection probe");
  }
}

}  // namespace kvmachine
