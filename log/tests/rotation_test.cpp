/*
 * Checks how a set-up names its log: with a slot number and the time when the settings rotate, or
 * with one fixed name when they do not. The slot follows from the number in the index file beside
 * the logs, normally one more, and 1 again after the last. The old logs of that slot are deleted
 * and its number is stored for the next set-up. The tests go through the whole set-up, through
 * rotateLogFile alone, and through the slot arithmetic alone.
 */
#include <filesystem>

#include "kvlog/log_setup.h"
#include "log_test_support.h"
#include "rotation_names.h"

namespace kvlog::testing {
namespace {

using ::testing::ElementsAre;

class RotationTest : public LoggerTest {};

TEST_F(RotationTest, ElevenSetUpsWithTenSlotsCycleAndReuseTheOldestSlot) {
  WriteLevelFile("ALL", "file");
  for (int run = 1; run <= 11; ++run) {
    // The second equals the run number, so the name of a log tells which set-up made it.
    plat::FixLocalTime(At(2024, 5, 6, 7, 8, run));
    FileLogger logger;
    SetUp(logger, kPanelHwInfoLogSettings);
    writeLogWithTime(logger, "run %d", run);
    // The tenth run leaves "10" in the index file, and with ten slots the eleventh starts again at
    // 1.
    const int slot = run == 11 ? 1 : run;
    EXPECT_EQ(std::to_string(slot), ReadHostFile(LogFolder("ALL/zhfhost.idx"))) << run;
    char name[64];
    std::snprintf(name, sizeof(name), "zhfhost_%02d_202405060708%02d.log", slot, run);
    // The stamped line has two blanks after the time in the log file.
    EXPECT_EQ(std::string("2024-05-06 07:08:") + (run < 10 ? "0" : "") + std::to_string(run) +
                  "  run " + std::to_string(run) + "\r\n",
              ReadHostFile(LogFolder("ALL/") + name));
  }
  // Ten logs, slot 1 holding the eleventh set-up, beside the level file and the index.
  std::vector<std::string> expected = {"kovo.txt", "zhfhost.idx", "zhfhost_01_20240506070811.log"};
  // The names are added in sorted order, as FilesIn returns them. zhfhost_01_20240506070801.log of
  // the first run is not expected: it was deleted when slot 1 came round again.
  for (int slot = 2; slot <= 10; ++slot) {
    char name[64];
    std::snprintf(name, sizeof(name), "zhfhost_%02d_202405060708%02d.log", slot, slot);
    expected.push_back(name);
  }
  EXPECT_EQ(expected, FilesIn(LogFolder("ALL")));
}

TEST_F(RotationTest, WithoutRotationOneFixedFileIsEmptiedAtEverySetUp) {
  WriteLevelFile("ALL", "file");
  {
    FileLogger logger;
    SetUp(logger, kSmartTuneLibLogSettings);
    writeLog(logger, "first load");
  }
  EXPECT_EQ("first load\r\n", ReadHostFile(LogFolder("ALL/zhfhost.log")));
  FileLogger logger;
  SetUp(logger, kSmartTuneLibLogSettings);
  // The first load's line is gone as soon as the set-up ends, before anything is written.
  EXPECT_EQ("", ReadHostFile(LogFolder("ALL/zhfhost.log")));
  EXPECT_THAT(FilesIn(LogFolder("ALL")), ElementsAre("kovo.txt", "zhfhost.log"));
}

TEST_F(RotationTest, AnIndexFileThatCannotBeWrittenFallsBackToTheFixedName) {
  MakePrivateFolder(LogFolder("ALL/zhfhost.idx"));  // a folder where the index file belongs
  ::testing::internal::CaptureStdout();
  FileLogger logger;
  SetUp(logger, kPanelHwInfoLogSettings);
  // The message goes to standard output and not to the record, so the capture has to begin before
  // the set-up.
  EXPECT_EQ("file fail generate idx\r\n", ::testing::internal::GetCapturedStdout());
  writeLog(logger, "still logging");
  // Logging goes on under the name that a library without rotation uses, with neither slot nor
  // time.
  EXPECT_EQ("still logging\r\n", ReadHostFile(LogFolder("ALL/zhfhost.log")));
}

TEST_F(RotationTest, OnlyWholeLogNamesOfTheNewSlotAreDeleted) {
  MakePrivateFolder(LogFolder("ALL/sub"));
  const std::vector<std::string> kept = {
      "zhfhost_01_2024.log",                // four digits
      "zhfhost_01_20240101000000.log.bak",  // goes on after ".log"
      "zhfhost_02_20240101000000.log",      // another slot
      "other_01_20240101000000.log",        // another base name
      "zhfhost_01_2024010100000x.log",      // not all digits
  };
  for (const std::string& name : kept)
    machine_.WriteFile("drive_c/ProgramData/KOVO/ALL/" + name, "x");
  machine_.WriteFile("drive_c/ProgramData/KOVO/ALL/zhfhost_01_20240101000000.log", "old");
  // Index 10 with ten slots leads to slot 1, so zhfhost_01_20240101000000.log is the one old log
  // that has to go.
  machine_.WriteFile("drive_c/ProgramData/KOVO/ALL/zhfhost.idx", "10");
  FileLogger logger;
  // Set by hand because rotateLogFile is called here without the set-up.
  logger.keepCount = 10;
  wchar_t path[MAX_PATH];
  rotateLogFile(logger, L"zhfhost", L"C:\\ProgramData\\KOVO\\ALL", path);
  EXPECT_STREQ(L"C:\\ProgramData\\KOVO\\ALL\\zhfhost_01_20240506070809.log", path);
  std::vector<std::string> files = FilesIn(LogFolder("ALL"));
  EXPECT_EQ(files.end(), std::find(files.begin(), files.end(), "zhfhost_01_20240101000000.log"));
  for (const std::string& name : kept)
    EXPECT_NE(files.end(), std::find(files.begin(), files.end(), name)) << name;
  EXPECT_EQ("1", ReadHostFile(LogFolder("ALL/zhfhost.idx")));
}

TEST_F(RotationTest, LevelNoStillAdvancesTheSlotAndDeletesItsOldFiles) {
  WriteLevelFile("ALL", "no");
  // Index 4 leads to slot 5, so the old log of slot 5 is deleted. No new one takes its place,
  // since level 0 opens no file.
  machine_.WriteFile("drive_c/ProgramData/KOVO/ALL/zhfhost.idx", "4");
  machine_.WriteFile("drive_c/ProgramData/KOVO/ALL/zhfhost_05_20230101000000.log", "old");
  FileLogger logger;
  SetUp(logger, kPanelHwInfoLogSettings);
  EXPECT_EQ(kLevelOff, logger.level);
  EXPECT_EQ(INVALID_HANDLE_VALUE, logger.logFile);
  EXPECT_EQ("5", ReadHostFile(LogFolder("ALL/zhfhost.idx")));
  EXPECT_THAT(FilesIn(LogFolder("ALL")), ElementsAre("kovo.txt", "zhfhost.idx"));
}

TEST(RotationSlotTest, FollowsTheIndexTextAndWraps) {
  struct Case {
    const char* text;
    int32_t keepCount;
    int32_t slot;
  };
  // Text that does not start with a number counts as 0, and "5x" as 5. The slots agree with (n +
  // 1) % (keepCount + 1), where a result below 1 becomes 1: "10" of 10 gives 11 % 11 = 0 and so 1,
  // and "42" of 7 gives 43 % 8 = 3. A number too large for an integer also ends at slot 1.
  const Case cases[] = {
      {"", 10, 1},
      {"3", 10, 4},
      {"9", 10, 10},
      {"10", 10, 1},
      {"7", 7, 1},
      {"abc", 10, 1},
      {"5x", 10, 6},
      {"-5", 10, 1},
      {"0", 7, 1},
      {"42", 7, 3},
      {"99999999999999999999999", 10, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.slot, detail::NextRotationSlot(c.text, c.keepCount)) << '"' << c.text << '"';
}

}  // namespace
}  // namespace kvlog::testing
