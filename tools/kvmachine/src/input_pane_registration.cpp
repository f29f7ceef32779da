#include "input_pane_registration.h"

#include "com_registration.h"
#include "failure.h"
#include "machine_scope.h"
#include "plat/text.h"
#include "win32.h"

namespace kvmachine {
namespace {

constexpr wchar_t kInputPaneServerKey[] =
    L"CLSID\\{D5120AA3-46BA-44C5-822D-CA8092C1FC72}\\InprocServer32";
constexpr char kInputPaneModule[] = "FrameworkInputPane.dll";

}  // namespace

void RegisterInputPane(const std::string& root, InstallResult& result, std::ostream& out) {
  const InstalledFile* module = FindInstalledFile(result, kInputPaneModule);
  if (module == nullptr)
    return;
  MachineScope scope(root);
  const std::wstring server = L"\"" + module->entry.to + L"\"";
  const LSTATUS status =
      RegSetKeyValueW(HKEY_CLASSES_ROOT, kInputPaneServerKey, nullptr, REG_SZ, server.c_str(),
                      static_cast<DWORD>((server.size() + 1) * sizeof(WCHAR)));
  if (status != ERROR_SUCCESS)
    throw Failure("cannot register HKCR\\" + plat::ToUtf8(kInputPaneServerKey) + " (error " +
                  std::to_string(status) + ")");
  out << "registered the input pane FrameworkInputPane\n";
  result.registered.push_back("FrameworkInputPane");
}

}  // namespace kvmachine
