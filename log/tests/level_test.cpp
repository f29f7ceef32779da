/*
 * Checks which level a set-up leaves on the record. Three things take part: the start level of the
 * library's settings, the EnableLog value in the registry, and the level file kovo.txt in the log
 * folder. The tests run through registry states and level file contents, and Arrange renews both
 * before each of these set-ups, as they would otherwise carry over from one combination to the
 * next. A level file with a known word has the last say.
 */
#include <filesystem>
#include <optional>

#include "log_test_support.h"
#include "setup_inputs.h"

namespace kvlog::testing {
namespace {

// NoKey and KeyWithoutValue are kept apart because they give different levels: without the key an
// inventory or probe library goes to 2, while a key without the value counts as 0 and leaves it at
// 1.
enum class EnableLog { NoKey, KeyWithoutValue, Zero, NonZero };

const char* Describe(EnableLog state) {
  switch (state) {
    case EnableLog::NoKey:
      return "no key";
    case EnableLog::KeyWithoutValue:
      return "key without value";
    case EnableLog::Zero:
      return "0";
    case EnableLog::NonZero:
      return "5";
  }
  return "?";
}

class LevelTest : public LoggerTest {
 protected:
  void Arrange(EnableLog state, const std::optional<std::string>& levelFile,
               const std::string& sub) {
    // The helpers below only add to the registry. Without this step a value of 5 from the state
    // before would still be there for NoKey and KeyWithoutValue.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO");
    if (state == EnableLog::KeyWithoutValue)
      CreateDiagnosisKeyOnly();
    if (state == EnableLog::Zero)
      SetEnableLog(0);
    if (state == EnableLog::NonZero)
      SetEnableLog(5);
    // A file that is not there is no error for remove, so the first round needs no check.
    std::filesystem::remove(LogFolder(sub + "/kovo.txt"));
    // An empty string still writes a file, of no bytes; only a missing optional leaves the folder
    // without one.
    if (levelFile)
      WriteLevelFile(sub, *levelFile);
  }
};

// The level file's whole content, or none at all, and the level it leaves from a start of 1 or 2.
struct LevelFileCase {
  std::optional<std::string> content;
  std::optional<int32_t> level;  // empty: the level stays as the registry switch left it
};
// The whole content has to match in lower case. A line end, a leading blank or capitals make it
// unknown, and the level then stays as it was.
const LevelFileCase kLevelFiles[] = {
    {std::nullopt, std::nullopt},
    {"debug", 1},
    {"file", 2},
    {"all", 3},
    {"no", 0},
    {"debug\r\n", std::nullopt},
    {"", std::nullopt},
    {"ALL", std::nullopt},
    {" all", std::nullopt},
};

TEST_F(LevelTest, InventoryAndProbesStartAtOneRaisedByEnableLogAndOverriddenByTheLevelFile) {
  const std::string sub = "BRISVEL SKARN Diagnosis/HwInventory_plugin";
  const EnableLog states[] = {EnableLog::NoKey, EnableLog::KeyWithoutValue, EnableLog::Zero,
                              EnableLog::NonZero};
  // The list holds copies that live until the loop ends, so the reference to the settings made
  // here by ProbeLogSettings stays valid.
  for (const LoggerSettings& settings :
       {kHwInventoryPluginLogSettings, ProbeLogSettings(L"DiskSizeProbe")}) {
    for (EnableLog state : states) {
      // As readings of EnableLog the four states are -1, 0, 0 and 5; the two that are not 0 raise
      // the level from 1 to 2.
      const int32_t switched =
          state == EnableLog::NoKey || state == EnableLog::NonZero ? kLevelFile : kLevelDebugger;
      for (const LevelFileCase& file : kLevelFiles) {
        SCOPED_TRACE(::testing::Message()
                     << "EnableLog " << Describe(state) << ", level file "
                     << (file.content ? '"' + *file.content + '"' : std::string("missing")));
        Arrange(state, file.content, sub);
        FileLogger logger;
        SetUp(logger, settings);
        // With EnableLog at 5 and the file "debug" this is 1; with the same switch and the file
        // "ALL" it is 2.
        const int32_t expected = file.level.value_or(switched);
        EXPECT_EQ(expected, logger.level);
        EXPECT_EQ(expected == kLevelFile || expected == kLevelBoth,
                  logger.logFile != INVALID_HANDLE_VALUE);
      }
    }
  }
}

TEST_F(LevelTest, LibrariesWithoutTheSwitchStartAtTwoWhateverTheRegistrySays) {
  for (const LoggerSettings& settings : {kPanelHwInfoLogSettings, kSmartTuneLibLogSettings}) {
    for (const LevelFileCase& file : kLevelFiles) {
      SCOPED_TRACE(file.content.value_or("missing"));
      // EnableLog 0 would hold an inventory library at 1, so a level of 2 here shows that the
      // switch has no say.
      Arrange(EnableLog::Zero, file.content, "ALL");
      FileLogger logger;
      SetUp(logger, settings);
      EXPECT_EQ(file.level.value_or(kLevelFile), logger.level);
    }
  }
}

TEST_F(LevelTest, BoardDeskKeepsEnableLogAsideAndStartsAtTwo) {
  struct Case {
    EnableLog state;
    int32_t kept;
  };
  const Case cases[] = {{EnableLog::NoKey, -1},
                        {EnableLog::KeyWithoutValue, 0},
                        {EnableLog::Zero, 0},
                        {EnableLog::NonZero, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.state));
    Arrange(c.state, std::nullopt, "BRISVEL SKARN Diagnosis/BoardDesk");
    FileLogger logger;
    // No case expects 1234, so a set-up that left the variable alone would be noticed.
    int32_t kept = 1234;
    SetUp(logger, kBoardDeskLogSettings, HostInputs(), &kept);
    EXPECT_EQ(c.kept, kept);
    // Even a kept value of 0 does not lower the level.
    EXPECT_EQ(kLevelFile, logger.level);
    EXPECT_NE(INVALID_HANDLE_VALUE, logger.logFile);
  }
}

TEST_F(LevelTest, RegistryLinesOfTheSetUpReachOnlyTheDebuggerOutput) {
  SetEnableLog(5);
  FileLogger logger;
  SetUp(logger, kHwInventoryPluginLogSettings);
  // The record ends at level 2, which does not write to the debugger output. The line is there
  // because the registry is read while the level is still 1.
  EXPECT_EQ("2024-05-06 07:08:09 dwUiResult=5\r\n", DebugOutput());
  const std::string folder = LogFolder("BRISVEL SKARN Diagnosis/HwInventory_plugin/");
  EXPECT_EQ("", ReadHostFile(folder + "zhfhost_01_20240506070809.log"));
}

TEST_F(LevelTest, AHugeLevelFileIsNotReadAndOneProbeSaysSo) {
  SetEnableLog(0);  // level 1: the set-up's messages reach the debugger output
  const std::string sub = "BRISVEL SKARN Diagnosis/HwInventory_plugin";
  WriteLevelFile(sub, "");
  std::filesystem::resize_file(LogFolder(sub + "/kovo.txt"), 100 * 1024 * 1024);  // sparse
  for (bool reportsNoMemory : {false, true}) {
    ClearDebugOutput();
    FileLogger logger;
    SetUp(logger, ProbeLogSettings(L"DiskMediaProbe", reportsNoMemory));
    // A level file that could not be read counts as none, so the start level stays.
    EXPECT_EQ(kLevelDebugger, logger.level);
    const std::string output = DebugOutput();
    EXPECT_EQ(reportsNoMemory,
              output.find("\nreadBytesFileShare  no memory\r\n") != std::string::npos)
        << output;
    EXPECT_NE(std::string::npos, output.find("\nreadBytesFileShare fail [SYSTEM_ERROR:")) << output;
  }
}

}  // namespace
}  // namespace kvlog::testing
