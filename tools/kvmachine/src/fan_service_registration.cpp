#include "fan_service_registration.h"

#include "com_registration.h"
#include "machine_scope.h"
#include "plat/text.h"
#include "win32.h"

namespace kvmachine {
namespace {

constexpr wchar_t kFanServiceProgId[] = L"KovoFanControlService.FanControlManager";
constexpr wchar_t kFanServiceClass[] = L"{3E8B5C21-7A4D-4C19-8F62-1D9E4B70A53C}";
constexpr char kFanServiceModule[] = "KovoFanControlService.dll";

}  // namespace

void RegisterFanControlService(const std::string& root, InstallResult& result, std::ostream& out) {
  const InstalledFile* module = FindInstalledFile(result, kFanServiceModule);
  if (module == nullptr)
    return;
  MachineScope scope(root);
  RegisterLocalServer(kFanServiceProgId, kFanServiceClass, module->entry.to);
  out << "registered " << plat::ToUtf8(kFanServiceProgId) << " " << plat::ToUtf8(kFanServiceClass)
      << "\n";
  result.registered.push_back(plat::ToUtf8(kFanServiceProgId));
}

}  // namespace kvmachine
