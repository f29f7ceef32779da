/*
 * Runs the path, file and text helpers against a temporary machine, on which a Windows path such
 * as C:\data.bin is the host file drive_c/data.bin. A test puts files in place from the host side
 * and calls a helper with the Windows path, or lets the helper write and reads the result back
 * from the host. Failure messages are taken from the debugger output, so the fixture's record is
 * set to the level that writes there.
 */
#include <cstdlib>
#include <filesystem>

#include "kvlog/file_helpers.h"
#include "log_test_support.h"

namespace kvlog::testing {
namespace {

using ::testing::UnorderedElementsAre;

class FileHelpersTest : public LoggerTest {
 protected:
  FileLogger logger_;
  // This level needs no open log file, so the helpers' messages can be read back without a set-up.
  FileHelpersTest() { logger_.level = kLevelDebugger; }
};

TEST_F(FileHelpersTest, DirectoryTreesAreCreatedLevelByLevel) {
  EXPECT_FALSE(createDirectoryTree(L""));
  EXPECT_TRUE(createDirectoryTree(L"C:\\ProgramData\\A\\B\\C"));
  EXPECT_TRUE(std::filesystem::is_directory(machine_.Path("drive_c/ProgramData/A/B/C")));
  EXPECT_TRUE(createDirectoryTree(L"C:\\ProgramData\\A\\B\\"));  // existing, with a final "\"
  machine_.WriteFile("drive_c/ProgramData/file", "x");
  // A file stands where a folder is needed, so the tree cannot go on below it.
  EXPECT_FALSE(createDirectoryTree(L"C:\\ProgramData\\file\\sub"));
}

TEST_F(FileHelpersTest, FilesAreReadWholeOrNotAtAll) {
  // The length is given because the content holds a zero byte; as a plain literal it would end at
  // "ab".
  machine_.WriteFile("drive_c/data.bin", std::string("ab\0cd", 5));
  char* buffer = nullptr;
  DWORD size = 0;
  ASSERT_TRUE(readFileToBuffer(logger_, L"C:\\data.bin", &buffer, &size));
  EXPECT_EQ(5u, size);
  // Six bytes are compared though the size is 5: the helper adds a zero after the content and does
  // not count it.
  EXPECT_EQ(std::string("ab\0cd\0", 6), std::string(buffer, 6));  // terminated
  std::free(buffer);
  EXPECT_FALSE(readFileToBuffer(logger_, L"C:\\missing.bin", &buffer, &size));
  // The failed call has reset the pointer, which still held the block freed above.
  EXPECT_EQ(nullptr, buffer);

  EXPECT_EQ(std::string("ab\0cd", 5), readFileToString(logger_, "C:\\data.bin"));
  EXPECT_EQ("", readFileToString(logger_, "C:\\missing.bin"));
  // A folder reads as empty text, just like a missing file, so the result alone does not tell a
  // failure from an empty file.
  EXPECT_EQ("", readFileToString(logger_, "C:\\Windows"));
  EXPECT_EQ(5, getFileSize64("C:\\data.bin"));
  EXPECT_EQ(-1, getFileSize64("C:\\missing.bin"));
}

TEST_F(FileHelpersTest, ACallerBufferIsNeverOverrun) {
  machine_.WriteFile("drive_c/data.bin", "0123456789");
  char small[4] = {'-', '-', '-', '-'};
  DWORD count = 0;
  HANDLE file = CreateFileW(L"C:\\data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_TRUE(readBytesFileShare(logger_, file, nullptr, &count, true, small, 3, true));
  EXPECT_EQ(3u, count);
  // The fourth byte keeps its dash: the limit of 3 holds, and no zero is added after the bytes in
  // a caller's buffer.
  EXPECT_EQ(std::string("012-"), std::string(small, 4));

  file = CreateFileW(L"C:\\data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_FALSE(readBytesFileShare(logger_, file, nullptr, &count, true, small, 0, true));
  EXPECT_EQ("readBytesFileShare  size is too few error\r\n", DebugOutput());
}

TEST_F(FileHelpersTest, StringsAreWrittenToNewOrEmptiedFiles) {
  machine_.WriteFile("drive_c/out.txt", "a much longer earlier content");
  EXPECT_TRUE(writeStringToFile(logger_, "C:\\out.txt", "12", 2));
  // The 29 old bytes are gone; writing over the start alone would have left 27 of them behind the
  // "12".
  EXPECT_EQ("12", machine_.ReadFile("drive_c/out.txt"));

  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(writeStringToFile(logger_, "C:\\Windows", "12", 2));
  EXPECT_EQ("CreateFile fail [SYSTEM_ERROR:", DebugOutput().substr(0, 30));
}

TEST_F(FileHelpersTest, FileNamesAreListedFromEverySubFolder) {
  machine_.WriteFile("drive_c/list/a.log", "");
  machine_.WriteFile("drive_c/list/sub/b.log", "");
  machine_.WriteFile("drive_c/list/sub/deeper/c.txt", "");
  // A link back to the listed folder: following it would list a.log again and lead round in a
  // circle.
  std::filesystem::create_directory_symlink(machine_.Path("drive_c/list"),
                                            machine_.Path("drive_c/list/sub/loop"));
  std::vector<std::string> names;
  listFilesRecursive(names, "C:\\list");
  EXPECT_THAT(names, UnorderedElementsAre("a.log", "b.log", "c.txt"));
}

TEST_F(FileHelpersTest, TheExecutableBaseNameHasNoFolderAndNoExtension) {
  wchar_t base[MAX_PATH];
  getExeBaseName(base);
  EXPECT_STREQ(L"log_test", base);
}

TEST(TextConversionTest, WideAndAnsiRoundTrip) {
  // The literal is split before the "e" because a hex escape takes in every hex digit that
  // follows: "\x9Fe" would be read as one escape.
  EXPECT_EQ(
      "Gr\xC3\xBC\xC3\x9F"
      "e",
      wideToAnsi(L"Gr\u00FC\u00DFe"));
  EXPECT_EQ(L"Gr\u00FC\u00DFe", ansiToWide("Gr\xC3\xBC\xC3\x9F"
                                           "e"));
  EXPECT_EQ("", wideToAnsi(L""));
}

}  // namespace
}  // namespace kvlog::testing
