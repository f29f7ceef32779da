// The C runtime's file calls on machine paths and its conversions under Windows locale names.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "temp_machine.h"
#include "win32.h"

namespace {

namespace fs = std::filesystem;

// Googletest builds a new fixture object for each test, so files written in one test aren't in the
// machine of the next.
class CrtFilesTest : public ::testing::Test {
 protected:
  plat::testing::TempMachine machine_;
};

TEST_F(CrtFilesTest, WindowsPathsOpenTheMachinesFilesAndHostPathsStayTheHosts) {
  machine_.WriteFile("drive_c/Data/Existing.TXT", "machine bytes");
  FILE* file = fopen("C:\\Data\\new.txt", "wt");
  ASSERT_NE(file, nullptr);
  std::fputs("written", file);
  std::fclose(file);
  EXPECT_EQ(machine_.ReadFile("drive_c/Data/new.txt"), "written");

  // Another spelling of an existing file finds it; the host path is the host's.
  char buffer[32] = {};
  ASSERT_EQ(fopen_s(&file, "c:/data/existing.txt", "rb"), 0);
  // "machine bytes" is 13 bytes long; the buffer of 32 is larger, so the count shows that the
  // whole file was read and nothing more.
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 13u);
  std::fclose(file);
  file = fopen(machine_.Path("drive_c/Data/new.txt").c_str(), "r");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  // The encoding request in the mode is refused with EINVAL although the file exists.
  file = _wfopen(L"C:\\Data\\Existing.TXT", L"r, ccs=UTF-8");
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(errno, EINVAL);

  // Starts from a pointer that isn't null, so the check below proves that a failed fopen_s clears
  // it.
  file = reinterpret_cast<FILE*>(1);
  EXPECT_EQ(fopen_s(&file, "C:\\Data\\missing.txt", "r"), ENOENT);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(fopen_s(nullptr, "C:\\Data\\new.txt", "r"), EINVAL);
  // Write mode creates files but not folders, so a missing folder is still ENOENT.
  EXPECT_EQ(_wfopen_s(&file, L"C:\\Nowhere\\x.txt", L"w"), ENOENT);

  EXPECT_EQ(_wremove(L"C:\\Data\\new.txt"), 0);
  EXPECT_FALSE(fs::exists(machine_.Path("drive_c/Data/new.txt")));
  EXPECT_EQ(remove("C:\\Data"), -1);  // Windows' remove leaves folders alone
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(remove("C:\\Data\\new.txt"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(fs::exists(machine_.Path("drive_c/Data/Existing.TXT")));
}

TEST_F(CrtFilesTest, StatGivesWindowsModesAndSizes) {
  machine_.WriteFile("drive_c/Tools/run.exe", "12345");
  machine_.WriteFile("drive_c/Tools/notes.txt", "1234567");
  // Takes away the write permission, which must show up as a mode without write bits.
  fs::permissions(machine_.Path("drive_c/Tools/notes.txt"), fs::perms::owner_read);
  struct Case {
    const char* path;
    int result;
    unsigned mode;
    int size;
  };
  // The three hex values are read, write and execute for owner, group and others, octal 700, 070
  // and 007. The .exe has all of them, while the read-only .txt has just the read bits. A size of
  // -1 means that the size isn't compared.
  const Case cases[] = {
      {"C:\\Tools\\run.exe", 0, _S_IFREG | 0x01C0 | 0x0038 | 0x0007, 5},
      {"C:\\Tools\\notes.txt", 0, _S_IFREG | _S_IREAD | 0x0020 | 0x0004, 7},
      {"C:\\Tools", 0, _S_IFDIR | 0x01C0 | 0x0038 | 0x0007, -1},
      {"C:\\Tools\\missing.txt", -1, 0, -1},
  };
  for (const Case& c : cases) {
    struct _stat64i32 facts {};
    // Cleared so that an ENOENT seen below must come from this call.
    errno = 0;
    ASSERT_EQ(_stat64i32(c.path, &facts), c.result) << c.path;
    if (c.result != 0) {
      EXPECT_EQ(errno, ENOENT);
      continue;
    }
    EXPECT_EQ(facts.st_mode, c.mode) << c.path;
    if (c.size >= 0) {
      EXPECT_EQ(facts.st_size, c.size) << c.path;
    }
    EXPECT_GT(facts.st_mtime, 0) << c.path;
    struct _stat64 wide {};
    EXPECT_EQ(_wstat64(plat::FromUtf8(c.path).c_str(), &wide), 0);
    EXPECT_EQ(wide.st_mode, facts.st_mode);
  }
  EXPECT_EQ(_stat64i32(nullptr, nullptr), -1);
}

// Restores the C library's locale whatever a case chose.
class CrtLocaleTest : public ::testing::Test {
 protected:
  // The locale belongs to the whole process. TearDown also runs after a failed ASSERT, so a test
  // that stops early doesn't pass its locale on.
  void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(CrtLocaleTest, ChsConvertsTheSimplifiedChineseCodePage) {
  const char* gbk = "\xD6\xD0\xCE\xC4 ok";  // "中文 ok" in code page 936
  EXPECT_STREQ(setlocale(LC_ALL, "chs"), "Chinese (Simplified)_China.936");
  EXPECT_STREQ(setlocale(LC_ALL, nullptr), "Chinese (Simplified)_China.936");
  wchar_t wide[16];
  std::wmemset(wide, L'#', 16);
  // Two Chinese characters, a space and two letters make 5 wide characters; the terminator is
  // written but not counted. With a null destination the same number comes back and nothing is
  // stored.
  ASSERT_EQ(mbstowcs(wide, gbk, 16), 5u);
  EXPECT_EQ(std::wstring(wide), L"\u4E2D\u6587 ok");
  EXPECT_EQ(mbstowcs(nullptr, gbk, 0), 5u);
  char narrow[16] = {};
  // Going back gives 7 bytes, two for each Chinese character and one for each of the other three.
  EXPECT_EQ(wcstombs(narrow, L"\u4E2D\u6587 ok", sizeof narrow), 7u);
  EXPECT_STREQ(narrow, gbk);
  EXPECT_EQ(mbstowcs(wide, "\xD6", 16), static_cast<size_t>(-1));  // cut in a character

  // Back to "C": the C library's own conversion, which takes ASCII only.
  EXPECT_STREQ(setlocale(LC_ALL, "C"), "C");
  EXPECT_EQ(mbstowcs(wide, "plain", 16), 5u);
  // The same bytes that converted under code page 936 are now refused, which shows that the locale
  // change took effect.
  EXPECT_EQ(mbstowcs(wide, gbk, 16), static_cast<size_t>(-1));
  EXPECT_EQ(setlocale(LC_ALL, "no-such-locale"), nullptr);
}

TEST_F(CrtLocaleTest, SafeConversionsCountTheTerminatorAndGuardTheBuffer) {
  setlocale(LC_ALL, "CHS");
  struct Case {
    size_t destinationCount;
    size_t count;
    errno_t result;
    size_t converted;
    std::wstring text;
  };
  // The whole text is 5 characters, 6 with the terminator. With room for 4, _TRUNCATE keeps 3 and
  // a terminator and reports STRUNCATE, while an explicit count of 7 fails with ERANGE and leaves
  // an empty string. In the last row a count of 4 covers four source bytes, which are two
  // characters, so 3 are reported.
  const Case cases[] = {
      {16, _TRUNCATE, 0, 6, L"\u4E2D\u6587 ok"},
      {4, _TRUNCATE, STRUNCATE, 4, L"\u4E2D\u6587 "},
      {4, 7, ERANGE, 0, L""},
      {16, 4, 0, 3, L"\u4E2D\u6587"},
  };
  for (const Case& c : cases) {
    // One element more than the largest size passed in, so the guard at index 16 still lies inside
    // the array.
    wchar_t buffer[17];
    std::wmemset(buffer, L'#', 17);
    // An arbitrary start value, so that the 0 expected for ERANGE must have been written by the
    // call.
    size_t converted = 99;
    EXPECT_EQ(mbstowcs_s(&converted, buffer, c.destinationCount, "\xD6\xD0\xCE\xC4 ok", c.count),
              c.result);
    EXPECT_EQ(converted, c.converted);
    EXPECT_EQ(std::wstring(buffer), c.text);
    EXPECT_EQ(buffer[c.destinationCount], L'#') << "wrote past the given size";
  }
  size_t needed = 0;
  // A null buffer of size 0 only asks for the size: one Chinese character, a space, two letters
  // and the terminator make 5.
  EXPECT_EQ(mbstowcs_s(&needed, nullptr, 0, "\xD6\xD0 ok", _TRUNCATE), 0);
  EXPECT_EQ(needed, 5u);
  wchar_t buffer[4] = {L'#'};
  EXPECT_EQ(mbstowcs_s(&needed, buffer, 4, "\xD6", _TRUNCATE), EILSEQ);
  // A failed conversion must empty the destination, not leave the old character there.
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_EQ(mbstowcs_s(&needed, buffer, 4, nullptr, 1), EINVAL);
  char narrow[8];
  EXPECT_EQ(wcstombs_s(&needed, narrow, sizeof narrow, L"\u4E2D ok", _TRUNCATE), 0);
  // Counted in bytes here: two for the Chinese character, three for the rest and one for the
  // terminator.
  EXPECT_EQ(needed, 6u);
  EXPECT_STREQ(narrow, "\xD6\xD0 ok");
}

}  // namespace
