/*
 * Checks where log files end up when the log folders hold links, loose permissions or files of
 * others, and when the command line asks for an odd file name. A test arranges the folder tree on
 * the host, then runs the set-up on a fresh record, and last looks at modes, names and contents
 * from the host side. The arrangement has to come first, because the set-up itself checks the
 * folders and opens the log file. Where two set-ups follow each other, the first record lives in
 * an inner scope and is gone before the second starts.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "log_test_support.h"

namespace kvlog::testing {
namespace {

namespace fs = std::filesystem;

class FolderSafetyTest : public LoggerTest {
 protected:
  // Uses lstat, so a link shows its own facts and not those of its target. The mask drops the file
  // type and keeps the permission, set-id and sticky bits, so a folder with one of these extra
  // bits does not pass as 0700.
  static mode_t ModeOf(const std::string& path) {
    struct stat facts {};
    EXPECT_EQ(0, lstat(path.c_str(), &facts)) << path;
    return facts.st_mode & 07777;
  }
  // A folder outside the log folders whose files must never be touched.
  std::string Outside() const {
    const std::string outside = machine_.Path("drive_c/Users/Public/victim");
    fs::create_directories(outside);
    return outside;
  }
};

TEST_F(FolderSafetyTest, CreatedLogFoldersAreTheOwnersOnly) {
  FileLogger logger;
  SetUp(logger, kBoardDeskLogSettings);
  EXPECT_EQ(0700u, ModeOf(LogFolder("")));
  EXPECT_EQ(0700u, ModeOf(LogFolder("BRISVEL SKARN Diagnosis")));
  EXPECT_EQ(0700u, ModeOf(LogFolder("BRISVEL SKARN Diagnosis/BoardDesk")));
  EXPECT_NE(INVALID_HANDLE_VALUE, logger.logFile);
}

// A log folder that is a planted link, or that others may write to, receives nothing: the lines
// go to the fallback log in the Windows folder, and the debugger output says why.
TEST_F(FolderSafetyTest, AnUnsafeLogFolderSendsTheLinesToTheFallbackLog) {
  const std::string outside = Outside();
  fs::create_directories(LogFolder(""));
  // create_directories leaves the mode to the umask, so the parents get 0700 by hand. That leaves
  // one flaw for each case: ALL is a link, and BoardDesk is open to everyone.
  chmod(LogFolder("").c_str(), 0700);
  fs::create_directory_symlink(outside, LogFolder("ALL"));
  fs::create_directories(LogFolder("BRISVEL SKARN Diagnosis/BoardDesk"));
  chmod(LogFolder("BRISVEL SKARN Diagnosis").c_str(), 0700);
  chmod(LogFolder("BRISVEL SKARN Diagnosis/BoardDesk").c_str(), 0777);

  struct Case {
    const LoggerSettings& settings;
    std::string folder;
  };
  // The first folder is the link's target, since a set-up that followed ALL would put its files
  // there.
  const Case cases[] = {{kSmartTuneLibLogSettings, outside},
                        {kBoardDeskLogSettings, LogFolder("BRISVEL SKARN Diagnosis/BoardDesk")}};
  for (const Case& c : cases) {
    ClearDebugOutput();
    {
      FileLogger logger;
      SetUp(logger, c.settings);
      // The record has an open file all the same: the fallback log takes the place of the refused
      // one, so writeLog needs no special case.
      ASSERT_NE(INVALID_HANDLE_VALUE, logger.logFile) << c.folder;
      writeLog(logger, "to the fallback");
      writeFallbackLog(logger, "fallback line");
    }
    EXPECT_TRUE(FilesIn(c.folder).empty()) << c.folder;
    EXPECT_NE(DebugOutput().find("no log is written there"), std::string::npos) << DebugOutput();
  }
  const std::vector<std::string> fallback = FilesIn(machine_.Path("drive_c/Windows"));
  // FilesIn sorts by character code, so the capital S of System32 puts it first and the log has
  // index 1.
  ASSERT_EQ(2u, fallback.size());  // System32 and the program's fallback log
  const std::string text = ReadHostFile(machine_.Path("drive_c/Windows/" + fallback[1]));
  // Both cases add to the same file. The second set-up does not empty it, and the lines of
  // writeLog and writeFallbackLog stand in the order of the calls.
  EXPECT_EQ("to the fallback\r\nfallback line\r\nto the fallback\r\nfallback line\r\n", text);
}

TEST_F(FolderSafetyTest, LinksPlantedUnderLogAndIndexNamesAreReplacedNotFollowed) {
  const std::string outside = Outside();
  for (const char* name : {"important.txt", "other.txt"}) {
    std::FILE* f = std::fopen((outside + "/" + name).c_str(), "wb");
    std::fputs("keep me", f);
    std::fclose(f);
  }
  MakePrivateFolder(LogFolder("ALL"));
  // The links sit under the two names that the set-ups below write: the fixed log zhfhost.log and
  // the index file zhfhost.idx of the rotation.
  fs::create_symlink(outside + "/important.txt", LogFolder("ALL/zhfhost.log"));
  // A hard link has no target to look at: it is other.txt itself under a second name, so emptying
  // it in place would destroy the content there.
  fs::create_hard_link(outside + "/other.txt", LogFolder("ALL/zhfhost.idx"));
  {
    FileLogger logger;
    SetUp(logger, kSmartTuneLibLogSettings);
    writeLog(logger, "fixed");
  }
  FileLogger logger;
  SetUp(logger, kPanelHwInfoLogSettings);
  writeLog(logger, "rotated");
  EXPECT_EQ("keep me", ReadHostFile(outside + "/important.txt"));
  EXPECT_EQ("keep me", ReadHostFile(outside + "/other.txt"));
  EXPECT_EQ("fixed\r\n", ReadHostFile(LogFolder("ALL/zhfhost.log")));
  EXPECT_EQ("rotated\r\n", ReadHostFile(LogFolder("ALL/zhfhost_01_20240506070809.log")));
}

TEST_F(FolderSafetyTest, TheLogWordNamesFilesOnlyInsideTheLogFolder) {
  WriteLevelFile("ALL", "file");
  {
    FileLogger logger;
    SetUp(logger, kPanelHwInfoLogSettings, HostInputs(L" -logAnthorFile Second"));
  }
  {
    FileLogger logger;
    // This word is not taken, so the set-up uses the plain base name and makes zhfhost.idx, while
    // the first one made zhfhostSecond.idx.
    SetUp(logger, kPanelHwInfoLogSettings, HostInputs(L" -logAnthorFile ..\\..\\..\\x"));
  }
  std::vector<std::string> expected = {"kovo.txt", "zhfhost.idx", "zhfhost_01_20240506070809.log",
                                       "zhfhostSecond.idx", "zhfhostSecond_01_20240506070809.log"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, FilesIn(LogFolder("ALL")));
  // The two folders above ALL are listed as well, to show that nothing was created a level or two
  // higher.
  EXPECT_EQ(std::vector<std::string>({"ALL"}), FilesIn(LogFolder("")));
  EXPECT_EQ(std::vector<std::string>({"KOVO"}), FilesIn(machine_.Path("drive_c/ProgramData")));
}

TEST_F(FolderSafetyTest, ProbesKeepTheirOwnNameWhateverTheLogWord) {
  FileLogger logger;
  SetUp(logger, ProbeLogSettings(L"UsbProbe"), HostInputs(L" -logAnthorFile Second"));
  // The probe's own name stands in place of the host's base name, and "Second" is not added to it.
  EXPECT_EQ(std::vector<std::string>({"UsbProbe.idx", "UsbProbe_01_20240506070809.log"}),
            FilesIn(LogFolder("BRISVEL SKARN Diagnosis/HwInventory_plugin")));
}

}  // namespace
}  // namespace kvlog::testing
