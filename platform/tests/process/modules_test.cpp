#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "plat/module_file.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

namespace fs = std::filesystem;

using AddressFunction = void* (*)();
using CounterFunction = int (*)();
using OriginFunction = const char* (*)();

// A machine for the test, with the probe modules' System32 copies in place.
class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string helpers = plat::testing::TestProgramFolder();
    const std::string system32 = machine_.Path("drive_c/Windows/System32");
    fs::copy_file(helpers + "/OrderProbeSystem32.dll", system32 + "/OrderProbe.dll");
    fs::copy_file(helpers + "/OrderProbeSystem32.dll", system32 + "/OnlyInSystem32.dll");
    machine_.WriteFile("drive_c/Windows/System32/NotAModule.dll", "plain text, no module");
  }

  static std::string OriginOf(HMODULE module) {
    auto origin = ProcAs<OriginFunction>(GetProcAddress(module, "Origin"));
    return origin == nullptr ? "<no Origin export>" : origin();
  }

  plat::testing::TempMachine machine_;
};

TEST_F(ModulesTest, TwoModulesWithTheSameCodeKeepTheirOwnSingletons) {
  HMODULE a = LoadLibraryW(L"SingletonA.dll");
  HMODULE b = LoadLibraryW(L"SingletonB.dll");
  ASSERT_NE(a, nullptr) << GetLastError();
  ASSERT_NE(b, nullptr) << GetLastError();
  ASSERT_NE(a, b);

  auto addressA = ProcAs<AddressFunction>(GetProcAddress(a, "SingletonAddress"));
  auto addressB = ProcAs<AddressFunction>(GetProcAddress(b, "SingletonAddress"));
  auto incrementA = ProcAs<CounterFunction>(GetProcAddress(a, "IncrementCounter"));
  auto incrementB = ProcAs<CounterFunction>(GetProcAddress(b, "IncrementCounter"));
  ASSERT_TRUE(addressA && addressB && incrementA && incrementB);
  EXPECT_NE(addressA(), addressB());
  EXPECT_EQ(incrementA(), 1);
  EXPECT_EQ(incrementA(), 2);
  EXPECT_EQ(incrementB(), 1);

  // A second load is the same module: same handle, same singleton, one more reference.
  HMODULE again = LoadLibraryW(L"singletona");
  EXPECT_EQ(again, a);
  EXPECT_EQ(ProcAs<AddressFunction>(GetProcAddress(again, "SingletonAddress"))(), addressA());
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(incrementA(), 3) << "the first FreeLibrary must not unload a module loaded twice";

  HMODULE fromAddress = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(addressA), &fromAddress));
  EXPECT_EQ(fromAddress, a);
  EXPECT_EQ(GetModuleHandleW(L"SINGLETONB.DLL"), b);

  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(GetModuleHandleW(L"SingletonA.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModulesTest, BareNamesSearchTheExecutableFolderBeforeSystem32) {
  HMODULE application = LoadLibraryW(L"OrderProbe.dll");
  ASSERT_NE(application, nullptr) << GetLastError();
  EXPECT_EQ(OriginOf(application), "application");

  HMODULE system = LoadLibraryExW(L"orderprobe", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(system, nullptr) << GetLastError();
  EXPECT_NE(system, application);
  EXPECT_EQ(OriginOf(system), "system32");
  EXPECT_EQ(LoadLibraryW(L"C:\\WINDOWS\\system32\\OrderProbe.dll"), system);

  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(system, path, MAX_PATH), 0u);
  EXPECT_STREQ(path, L"C:\\Windows\\System32\\OrderProbe.dll");

  HMODULE onlyInSystem32 = LoadLibraryExW(L"OnlyInSystem32.dll", nullptr, 0);
  ASSERT_NE(onlyInSystem32, nullptr) << GetLastError();
  EXPECT_EQ(OriginOf(onlyInSystem32), "system32");
  EXPECT_EQ(LoadLibraryExW(L"OnlyInSystem32.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  for (HMODULE module : {application, system, system, onlyInSystem32})
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModulesTest, LoadFailuresGiveTheWindowsErrors) {
  struct Case {
    const wchar_t* name;
    DWORD error;
  };
  const Case cases[] = {
      {L"NoSuchModule.dll", ERROR_MOD_NOT_FOUND},
      {L"C:\\No\\Such\\Folder\\SingletonA.dll", ERROR_MOD_NOT_FOUND},
      {L"NotAModule.dll", ERROR_BAD_EXE_FORMAT},
      {L"C:\\Windows\\System32\\NotAModule.dll", ERROR_BAD_EXE_FORMAT},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.name), nullptr) << plat::ToUtf8(c.name);
    EXPECT_EQ(GetLastError(), c.error) << plat::ToUtf8(c.name);
  }

  HMODULE module = LoadLibraryW(L"SingletonA.dll");
  ASSERT_NE(module, nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // A module exports only its own functions, not those of the modules it uses.
  EXPECT_EQ(GetProcAddress(module, "GetLastError"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(FreeLibrary(module));
}

TEST_F(ModulesTest, DllMainSeesTheFirstLoadAndTheLastFree) {
  const std::string log = machine_.Path("dllmain.log");
  setenv("KOVO_DLLMAIN_LOG", log.c_str(), 1);

  HMODULE module = LoadLibraryW(L"DllMainProbe.dll");
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(LoadLibraryW(L"DllMainProbe.dll"), module);
  EXPECT_EQ(machine_.ReadFile("dllmain.log"), "attach\n");
  auto attached = ProcAs<HINSTANCE (*)()>(GetProcAddress(module, "AttachedInstance"));
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(attached(), module);

  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(machine_.ReadFile("dllmain.log"), "attach\n");
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(machine_.ReadFile("dllmain.log"), "attach\ndetach\n");

  fs::remove(log);
  EXPECT_EQ(LoadLibraryW(L"DllMainRefuses.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  EXPECT_EQ(machine_.ReadFile("dllmain.log"), "attach\ndetach\n");
  EXPECT_EQ(GetModuleHandleW(L"DllMainRefuses.dll"), nullptr);
  unsetenv("KOVO_DLLMAIN_LOG");
}

TEST_F(ModulesTest, TheProcessModulesAreFoundByNameAndAddress) {
  HMODULE executable = GetModuleHandleW(nullptr);
  ASSERT_NE(executable, nullptr);
  HMODULE fromAddress = nullptr;
  static const int localObject = 0;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCWSTR>(&localObject), &fromAddress));
  EXPECT_EQ(fromAddress, executable);
  EXPECT_TRUE(FreeLibrary(fromAddress));

  // The layer is a shared library of the test program; it also answers for kernel32.
  HMODULE layer = GetModuleHandleW(L"LIBKVWIN32.SO");
  ASSERT_NE(layer, nullptr) << GetLastError();
  EXPECT_EQ(GetModuleHandleA("Kernel32.dll"), layer);
  EXPECT_EQ(LoadLibraryW(L"kernel32"), layer);
  EXPECT_NE(GetProcAddress(layer, "GetModuleHandleW"), nullptr);
  wchar_t layerPath[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(layer, layerPath, MAX_PATH), 0u);
  EXPECT_STREQ(PathFindFileNameW(layerPath), L"libkvwin32.so");
}

TEST_F(ModulesTest, GetModuleFileNameCutsTheNameToTheBuffer) {
  const std::wstring expected = plat::ToWindowsPath(fs::read_symlink("/proc/self/exe").string());
  wchar_t full[MAX_PATH * 4];
  ASSERT_EQ(GetModuleFileNameW(nullptr, full, MAX_PATH * 4), expected.size());
  EXPECT_EQ(full, expected);

  wchar_t small[6];
  wmemset(small, L'#', 6);
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::wstring(small), expected.substr(0, 4));
  EXPECT_EQ(small[5], L'#') << "wrote past the given size";

  char narrow[MAX_PATH * 4];
  EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, sizeof(narrow)), plat::ToUtf8(expected).size());
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&full), full, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// A module's load-time link is found beside the module, in the machine, and nowhere else.
TEST_F(ModulesTest, ALoadTimeLinkIsFoundInTheFolderOfTheModuleThatNeedsIt) {
  const std::string helpers = plat::testing::TestProgramFolder();
  fs::create_directories(machine_.Path("drive_c/Tools"));
  fs::copy_file(helpers + "/LinkedConsumer.dll", machine_.Path("drive_c/Tools/LinkedConsumer.dll"));
  fs::copy_file(helpers + "/LinkedDependency.dll",
                machine_.Path("drive_c/Tools/LinkedDependency.dll"));
  HMODULE consumer = LoadLibraryW(L"C:\\Tools\\LinkedConsumer.dll");
  ASSERT_NE(consumer, nullptr) << GetLastError();
  EXPECT_STREQ(ProcAs<OriginFunction>(GetProcAddress(consumer, "LinkedConsumerAnswer"))(),
               "dependency");
  HMODULE dependency = GetModuleHandleW(L"LinkedDependency.dll");
  ASSERT_NE(dependency, nullptr);
  wchar_t name[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(dependency, name, MAX_PATH), 0u);
  EXPECT_TRUE(plat::EqualsNoCase(name, L"C:\\Tools\\LinkedDependency.dll")) << plat::ToUtf8(name);
  EXPECT_EQ(GetProcAddress(consumer, "LinkedDependencyAnswer"), nullptr);  // not the consumer's
  EXPECT_TRUE(FreeLibrary(consumer));
  EXPECT_EQ(GetModuleHandleW(L"LinkedDependency.dll"), nullptr);

  // The same from the module's open file, as a signer-checked load makes it: the loader knows
  // the module by its descriptor's name, yet the link is still the one beside the module.
  HANDLE file = CreateFileW(L"C:\\Tools\\LinkedConsumer.dll", GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  consumer = plat::LoadLibraryFromOpenFile(file);
  CloseHandle(file);
  ASSERT_NE(consumer, nullptr) << GetLastError();
  EXPECT_STREQ(ProcAs<OriginFunction>(GetProcAddress(consumer, "LinkedConsumerAnswer"))(),
               "dependency");
  EXPECT_TRUE(FreeLibrary(consumer));
  EXPECT_EQ(GetModuleHandleW(L"LinkedDependency.dll"), nullptr) << "freed with the module";

  fs::remove(machine_.Path("drive_c/Tools/LinkedDependency.dll"));
  EXPECT_EQ(LoadLibraryW(L"C:\\Tools\\LinkedConsumer.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// A module that uses the C++ runtime's templates exports only its own calls, so freeing it for
// the last time unmaps it: a second load starts from fresh statics.
TEST_F(ModulesTest, AModuleFreedForTheLastTimeIsUnloaded) {
  for (int round = 0; round < 2; ++round) {
    HMODULE module = LoadLibraryW(L"UnloadProbe.dll");
    ASSERT_NE(module, nullptr) << GetLastError();
    auto calls = ProcAs<CounterFunction>(GetProcAddress(module, "UnloadProbeCalls"));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls(), 1) << "round " << round;
    EXPECT_EQ(calls(), 2);
    EXPECT_TRUE(FreeLibrary(module));
    Dl_info info{};
    EXPECT_EQ(dladdr(reinterpret_cast<void*>(calls), &info), 0) << "still mapped, round " << round;
    EXPECT_EQ(GetModuleHandleW(L"UnloadProbe.dll"), nullptr);
  }
}

}  // namespace
