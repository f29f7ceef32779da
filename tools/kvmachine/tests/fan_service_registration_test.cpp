#include <sstream>

#include <gtest/gtest.h>

#include "description.h"
#include "fan_service_registration.h"
#include "install_table.h"
#include "layout.h"
#include "machine_scope.h"
#include "scratch_folder.h"
#include "win32.h"

namespace kvmachine {
namespace {

// A null value name asks for the key's default value. Each failure gives an empty text, so a
// missing key and an empty value look the same to the caller.
std::wstring DefaultValue(const std::wstring& key) {
  wchar_t value[512] = {};
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS)
    return L"";
  return value;
}

TEST(FanServiceRegistration, NamesTheInstalledServerModule) {
  testing::ScratchFolder scratch;
  const std::string root = scratch.Path("build/demo-machine");
  std::ostringstream out;
  InitMachineRoot({root, false}, EmptyMachinePlan(), out);
  scratch.Write("build/outside/fanservice/KovoFanControlService.dll", "server");
  std::vector<InstallEntry> table = ParseInstallTable(R"({"entries": [
      {"file": "KovoFanControlService.dll", "kind": "stand-in",
       "to": "C:\\Program Files (x86)\\KOVO\\KovoFanService\\KovoFanControlService.dll"}]})",
                                                      "table");
  // Registration is a result of the install here: the test never calls it directly, and the output
  // line shows that it ran.
  InstallIntoMachine(root, scratch.Path("build"), table, out);
  EXPECT_NE(out.str().find("registered KovoFanControlService.FanControlManager"),
            std::string::npos);

  MachineScope scope(root);
  EXPECT_EQ(DefaultValue(L"KovoFanControlService.FanControlManager\\CLSID"),
            L"{3E8B5C21-7A4D-4C19-8F62-1D9E4B70A53C}");
  // The command line is stored with quotes because the path contains spaces.
  EXPECT_EQ(DefaultValue(L"CLSID\\{3E8B5C21-7A4D-4C19-8F62-1D9E4B70A53C}\\LocalServer32"),
            L"\"C:\\Program Files (x86)\\KOVO\\KovoFanService\\KovoFanControlService.dll\"");
}

TEST(FanServiceRegistration, NothingWithoutTheModule) {
  testing::ScratchFolder scratch;
  const std::string root = scratch.Path("machine");
  std::ostringstream out;
  InitMachineRoot({root, false}, EmptyMachinePlan(), out);
  InstallResult none;
  RegisterFanControlService(root, none, out);
  EXPECT_TRUE(none.registered.empty());
  MachineScope scope(root);
  EXPECT_EQ(DefaultValue(L"KovoFanControlService.FanControlManager\\CLSID"), L"");
}

}  // namespace
}  // namespace kvmachine
