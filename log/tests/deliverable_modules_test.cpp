/*
 * Loads two logging modules into one process and checks that each writes to its own log file, and
 * that loading a module again moves to the next rotation slot. The expected names and stamps
 * depend on the fixed local time.
 */
#include <filesystem>

#include "log_test_support.h"

namespace kvlog::testing {
namespace {

using WriteLogLineFunction = void (*)(const char*);

class DeliverableModulesTest : public LoggerTest {
 protected:
  static HMODULE Load(const char* file) {
    const std::wstring path = plat::ToWindowsPath(plat::testing::TestProgramFolder() + "/" + file);
    HMODULE module = LoadLibraryW(path.c_str());
    EXPECT_NE(nullptr, module) << file << " error " << GetLastError();
    return module;
  }
  static void WriteLine(HMODULE module, const char* text) {
    auto write = ProcAs<WriteLogLineFunction>(GetProcAddress(module, "WriteLogLine"));
    ASSERT_NE(nullptr, write);
    write(text);
  }
  const std::string inventory_ = LogFolder("BRISVEL SKARN Diagnosis/HwInventory_plugin");
};

TEST_F(DeliverableModulesTest, EachModuleWritesToItsOwnFile) {
  HMODULE a = Load("LoggingModuleA.dll");
  HMODULE b = Load("LoggingModuleB.dll");
  // Load only records a failure, so the test must stop here before a null module is used.
  ASSERT_TRUE(a != nullptr && b != nullptr);
  // B is set up while it loads; A waits for its first line.
  EXPECT_EQ(
      std::vector<std::string>({"LoggingModuleB.idx", "LoggingModuleB_01_20240506070809.log"}),
      FilesIn(inventory_));
  // The missing folder shows that loading A alone has set up nothing.
  EXPECT_FALSE(std::filesystem::exists(LogFolder("ALL")));

  WriteLine(a, "from A");
  WriteLine(b, "from B");
  EXPECT_EQ("2024-05-06 07:08:09  from A\r\n",
            ReadHostFile(LogFolder("ALL/log_test_01_20240506070809.log")));
  EXPECT_EQ("2024-05-06 07:08:09  from B\r\n",
            ReadHostFile(inventory_ + "/LoggingModuleB_01_20240506070809.log"));
  // A must be released before it is loaded again: a module still loaded would be handed back
  // without a new set-up.
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_TRUE(FreeLibrary(b));

  // A new load is a new set-up: the next slot.
  plat::FixLocalTime(At(2024, 5, 6, 7, 9, 0));
  a = Load("LoggingModuleA.dll");
  ASSERT_NE(nullptr, a);
  WriteLine(a, "again");
  // The index left by the first load holds 1, so this file has slot 2.
  EXPECT_EQ("2024-05-06 07:09:00  again\r\n",
            ReadHostFile(LogFolder("ALL/log_test_02_20240506070900.log")));
  EXPECT_TRUE(FreeLibrary(a));
}

}  // namespace
}  // namespace kvlog::testing
