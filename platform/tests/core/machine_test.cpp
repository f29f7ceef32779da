/*
 * Checks how the layer presents a machine's root folder as a Windows system: path translation in
 * both directions, the user name from the description, known folders, environment variables and
 * the shell's path functions. Each test that depends on a machine makes a TempMachine first, and
 * the expected host paths are built from its root. The shell path tests need none, as they only
 * edit text in a buffer.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "temp_machine.h"
#include "win32.h"

namespace {

using plat::testing::TempMachine;

TEST(Machine, WindowsPathsMapIntoTheRootAndMatchWithoutCase) {
  TempMachine machine;
  // The file has to exist: its spelling on disk is what the differently cased paths below must
  // come back with.
  machine.WriteFile("drive_c/ProgramData/KOVO/Data.ini", "x");
  const std::string& root = machine.root();
  struct Case {
    const wchar_t* windows;
    std::string host;
  };
  // Parts that exist take their spelling from the disk, and parts that do not, such as
  // new\file.txt, keep the caller's. ".." stops at the drive's root, so the climb out of C: ends
  // in drive_c/etc/passwd. Z: is the host's own root folder.
  const Case cases[] = {
      {L"C:\\ProgramData\\KOVO\\Data.ini", root + "/drive_c/ProgramData/KOVO/Data.ini"},
      {L"c:\\programdata\\kovo\\DATA.INI", root + "/drive_c/ProgramData/KOVO/Data.ini"},
      {L"C:/ProgramData//kovo/new\\file.txt", root + "/drive_c/ProgramData/KOVO/new/file.txt"},
      {L"\\\\?\\C:\\ProgramData", root + "/drive_c/ProgramData"},
      {L"C:\\..\\..\\etc\\passwd", root + "/drive_c/etc/passwd"},
      {L"C:\\ProgramData\\.\\KOVO\\..\\kovo", root + "/drive_c/ProgramData/KOVO"},
      {L"D:\\data", root + "/drive_d/data"},
      {L"\\\\.\\PHYSICALDRIVE0", root + "/devices/PHYSICALDRIVE0"},
      {L"Z:\\tmp", "/tmp"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::ToHostPath(c.windows), c.host) << c.windows;
}

TEST(Machine, HostPathsHaveWindowsNames) {
  TempMachine machine;
  EXPECT_EQ(plat::ToWindowsPath(machine.root() + "/drive_c/Windows/System32/KvIO2.dll"),
            L"C:\\Windows\\System32\\KvIO2.dll");
  EXPECT_EQ(plat::ToWindowsPath(machine.root() + "/drive_c"), L"C:\\");
  EXPECT_EQ(plat::ToWindowsPath("/usr/lib/x.so"), L"Z:\\usr\\lib\\x.so");
  // A folder that only starts like a drive is not one.
  EXPECT_EQ(plat::ToWindowsPath(machine.root() + "/drive_cd/x").substr(0, 3), L"Z:\\");
}

TEST(Machine, DescriptionIsReadAgainWhenItChanges) {
  TempMachine machine(nlohmann::json{{"host", {{"userName", "Ada"}}}});
  EXPECT_EQ(plat::MachineUserName(), L"Ada");
  machine.WriteDescription(
      nlohmann::json{{"host", {{"userName", "Grace"}}}, {"test", {{"pad", "longer"}}}});
  // The same process has already read "Ada", so an answer kept from the first read would fail
  // here.
  EXPECT_EQ(plat::MachineUserName(), L"Grace");
}

TEST(KnownFolders, AnswerWindowsPathsAndFollowTheProcessBitness) {
  TempMachine machine(nlohmann::json{{"host", {{"userName", "Ada"}}}});
  wchar_t path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), S_OK);
  EXPECT_STREQ(path, L"C:\\ProgramData");
  // CSIDL_FLAG_CREATE also makes the folder, which is then looked for on the host side.
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path),
            S_OK);
  EXPECT_STREQ(path, L"C:\\Users\\Ada\\AppData\\Local");
  EXPECT_TRUE(std::filesystem::is_directory(machine.root() + "/drive_c/Users/Ada/AppData/Local"));
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7777, nullptr, 0, path), E_INVALIDARG);

  // The bitness is a setting of the whole process, so it has to be set back to 64-bit for whatever
  // runs next.
  plat::SetProcessIs32Bit(true);
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_PROGRAM_FILES, FALSE));
  EXPECT_STREQ(path, L"C:\\Program Files (x86)");
  plat::SetProcessIs32Bit(false);
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_PROGRAM_FILES, FALSE));
  EXPECT_STREQ(path, L"C:\\Program Files");

  wchar_t small[4];
  EXPECT_EQ(GetSystemDirectoryW(small, 4), 20u);  // the size needed, terminator included
  // On success the terminator is not counted: the path has 19 characters, against the 20 reported
  // when the buffer was too small.
  EXPECT_EQ(GetSystemDirectoryW(path, MAX_PATH), 19u);
  EXPECT_STREQ(path, L"C:\\Windows\\System32");
}

TEST(Environment, ExpandsMachineVariablesAndLeavesUnknownOnes) {
  TempMachine machine;
  wchar_t out[MAX_PATH];
  DWORD n = ExpandEnvironmentStringsW(L"%ProgramData%\\KOVO\\%NoSuchVariable%\\%", out, MAX_PATH);
  EXPECT_STREQ(out, L"C:\\ProgramData\\KOVO\\%NoSuchVariable%\\%");
  // Unlike GetEnvironmentVariableW below, this count includes the terminator.
  EXPECT_EQ(n, wcslen(out) + 1);
  // "C:\Windows" is 10 characters and a terminator, so 11 are needed and 3 were offered.
  EXPECT_EQ(ExpandEnvironmentStringsW(L"%windir%", out, 3), 11u);

  ASSERT_TRUE(SetEnvironmentVariableW(L"KovoTest", L"v1"));
  EXPECT_EQ(GetEnvironmentVariableW(L"KOVOTEST", out, MAX_PATH), 2u);
  EXPECT_STREQ(out, L"v1");
  // A null value removes the variable. A length of 0 could also mean an empty value, so the last
  // error is what tells that it is gone.
  ASSERT_TRUE(SetEnvironmentVariableW(L"KovoTest", nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(L"KovoTest", out, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(ShellPaths, EditWindowsPathsInPlace) {
  struct Case {
    const wchar_t* before;
    const wchar_t* after;
    BOOL result;
  };
  // The result says whether anything was cut off. A drive's root keeps its backslash and cannot be
  // shortened further, while a bare file name leaves an empty string.
  const Case cases[] = {
      {L"C:\\a\\b.txt", L"C:\\a", TRUE},
      {L"C:\\b.txt", L"C:\\", TRUE},
      {L"C:\\", L"C:\\", FALSE},
      {L"b.txt", L"", TRUE},
  };
  for (const Case& c : cases) {
    wchar_t path[MAX_PATH];
    wcscpy(path, c.before);
    EXPECT_EQ(PathRemoveFileSpecW(path), c.result) << c.before;
    EXPECT_STREQ(path, c.after) << c.before;
  }
  wchar_t path[MAX_PATH] = L"C:\\Program Files";
  // The leading backslash of the added part neither doubles the separator nor restarts at the
  // drive's root.
  ASSERT_TRUE(PathAppendW(path, L"\\KOVO\\x.dll"));
  EXPECT_STREQ(path, L"C:\\Program Files\\KOVO\\x.dll");
  EXPECT_STREQ(PathFindFileNameW(path), L"x.dll");
  std::wstring tooLong(MAX_PATH, L'a');
  // A result longer than MAX_PATH is refused, and the buffer must keep its former text.
  EXPECT_FALSE(PathAppendW(path, tooLong.c_str()));
  EXPECT_STREQ(path, L"C:\\Program Files\\KOVO\\x.dll");
}

}  // namespace
