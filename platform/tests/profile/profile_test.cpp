// INI profile files read and written with the Windows rules.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "temp_machine.h"
#include "win32.h"

namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kIni = L"C:\\ProgramData\\KOVO\\settings.ini";
// The same file as kIni, as a path below the temporary machine's host directory. Tests prepare and
// inspect the bytes through this one and make profile calls through kIni, so the two must change
// together.
constexpr const char* kIniHost = "drive_c/ProgramData/KOVO/settings.ini";

// Gives each test its own temporary machine with the settings folder already made. The folder has
// to exist beforehand, because a profile write creates a missing file but refuses a missing
// folder.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(machine_.Path("drive_c/ProgramData/KOVO")); }

  std::vector<std::string> FolderEntries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(machine_.Path("drive_c/ProgramData/KOVO")))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make comparison with a
    // literal list dependable.
    std::sort(names.begin(), names.end());
    return names;
  }

  plat::testing::TempMachine machine_;
};

// One string read: a null section asks for the section names, a null key for the key names of a
// section. The size is what the call is told, not how much the test allocates.
struct ReadCase {
  const wchar_t* section;
  const wchar_t* key;
  const wchar_t* defaultValue;
  DWORD size;
  std::wstring expected;  // the characters that the call counts, NULs of a list included
};

TEST_F(ProfileTest, ReadsFollowWindowsRules) {
  // The contents mix CRLF and LF line ends, blanks around names and values, matched and mismatched
  // quotes, and a section repeated in another case. A lookup of Name must stop at the first
  // General section and never reach "second section of that name".
  machine_.WriteFile(kIniHost,
                     "; a comment = not a key\r\n"
                     "outside=ignored\r\n"
                     "[General]\r\n"
                     "  Name =  Kovo Board  \r\n"
                     "Quoted=\"  spaced  \"\r\n"
                     "Single='one'\n"
                     "Mismatch=\"half'\r\n"
                     "Empty=\r\n"
                     "[general]\r\n"
                     "Name=second section of that name\r\n"
                     "[ Other ]\n"
                     "key=v\n");
  using namespace std::string_literals;
  // The s suffix matters for the lists: it keeps the embedded NULs, where a plain literal turned
  // into a wstring would end at the first one.
  const ReadCase cases[] = {
      {L"General", L"Name", L"", 80, L"Kovo Board"},
      {L"GENERAL", L"name", L"", 80, L"Kovo Board"},
      {L"General", L"Quoted", L"", 80, L"  spaced  "},
      {L"General", L"Single", L"", 80, L"one"},
      {L"General", L"Mismatch", L"", 80, L"\"half'"},
      {L"General", L"Empty", L"default", 80, L""},
      {L"General", L"Missing", L"fallback  ", 80, L"fallback"},
      {L"General", L"Missing", nullptr, 80, L""},
      {L"Nowhere", L"Name", L"0", 80, L"0"},
      {L"Other", L"KEY", L"", 80, L"v"},
      {L"General", L"outside", L"none", 80, L"none"},
      {L"General", L"; a comment", L"none", 80, L"none"},
      // Too small: size - 1 characters of a value.
      {L"General", L"Name", L"", 5, L"Kovo"},
      {L"General", L"Missing", L"fallback", 4, L"fal"},
      // Lists: each name ends with a NUL, and so does the list.
      // A repeated section is listed as often as it appears.
      {nullptr, nullptr, L"", 80, L"General\0general\0Other\0"s},
      {L"general", nullptr, L"", 80, L"Name\0Quoted\0Single\0Mismatch\0Empty\0"s},
      // A section that is not there lists nothing and answers the default.
      {L"Nowhere", nullptr, L"none", 80, L"none"},
      {L"General", L"Missing", L"\"quoted default\"", 80, L"quoted default"},
      // Too small: size - 2 characters, then two NULs.
      {nullptr, nullptr, L"", 10, L"General\0"s},
      {nullptr, nullptr, L"", 5, L"Gen"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.section ? c.section : L"(null)") << "/"
                                    << (c.key ? c.key : L"(null)") << " size " << c.size);
    // Four units beyond the size passed to the call hold '#', so an overrun of the stated size
    // lands in memory the test owns and can be seen.
    std::vector<WCHAR> buffer(c.size + 4, L'#');
    DWORD length =
        GetPrivateProfileStringW(c.section, c.key, c.defaultValue, buffer.data(), c.size, kIni);
    // A fatal check, because the lines below index the buffer with this length. Even a cut answer
    // stays below the size: "Kovo" in 5 units returns 4.
    ASSERT_LT(length, c.size);
    EXPECT_EQ(std::wstring(buffer.data(), length), c.expected);
    EXPECT_EQ(buffer[length], L'\0');
    // Nowhere is left out because its default comes back as a plain string with one NUL. With size
    // 10 the list is "General" and its NUL, length 8, so buffer[7] is NUL; with size 5 it is
    // "Gen", length 3, and the second NUL is at buffer[4].
    if (c.section == nullptr || (c.key == nullptr && c.section != std::wstring(L"Nowhere"))) {
      // A list ends in two NULs, the last item's and the list's, or two after a cut item.
      EXPECT_TRUE((length > 0 && buffer[length - 1] == L'\0') || buffer[length + 1] == L'\0');
    }
    EXPECT_EQ(buffer[c.size], L'#') << "wrote past the buffer";
  }

  WCHAR names[64];
  // The dedicated call must give the same list as a string read with a null section, repeated
  // section included.
  DWORD length = GetPrivateProfileSectionNamesW(names, 64, kIni);
  EXPECT_EQ(std::wstring(names, length), L"General\0general\0Other\0"s);
}

// Callers size their buffer once and keep reading it as a C string, so what lies past the answer
// matters as much as the answer.
TEST_F(ProfileTest, ADefaultLeavesTheBufferPastItsTerminatorAsItWas) {
  machine_.WriteFile(kIniHost, "[one]\r\na=1\r\n");
  using namespace std::string_literals;
  // The section exists and the key does not, so every row goes through the default. Leading blanks
  // of a default stay and trailing ones go: "  d  " becomes "  d".
  const struct {
    const wchar_t* defaultValue;
    DWORD size;
    std::wstring buffer;  // the first ten units after the call, from a buffer of '#'
  } cases[] = {
      {L"dflt", 12, L"dflt\0#####"s},
      {L"  d  ", 12, L"  d\0######"s},
      {L"", 12, L"\0#########"s},
      {nullptr, 12, L"\0#########"s},
      // A quoted default loses its quotes; a NUL stands where the closing one was.
      {L"\"q\"", 12, L"q\0\0#######"s},
      {L"abcdefgh", 5, L"abcd\0#####"s},
      {L"\"abcd\"", 5, L"abcd\0#####"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.defaultValue ? c.defaultValue : L"(null)"));
    // The buffer is larger than either size passed, so ten units can be compared even when the
    // call was told of 5. For the quoted "abcd" with size 5, the NUL after the text takes the last
    // unit, and the '#' at index 5 must survive.
    std::vector<WCHAR> buffer(16, L'#');
    DWORD length =
        GetPrivateProfileStringW(L"one", L"none", c.defaultValue, buffer.data(), c.size, kIni);
    // The returned length excludes the terminator, so it equals the position of the first NUL: 4
    // for "dflt", 0 for an empty or null default.
    EXPECT_EQ(length, c.buffer.find(L'\0'));
    EXPECT_EQ(std::wstring(buffer.data(), 10), c.buffer);
  }
}

TEST_F(ProfileTest, MissingFileGivesTheDefault) {
  WCHAR buffer[16];
  EXPECT_EQ(GetPrivateProfileStringW(L"device", L"key", L"0", buffer, 16,
                                     L"C:\\ProgramData\\KOVO\\absent.ini"),
            1u);
  EXPECT_STREQ(buffer, L"0");
  // The default is delivered and counted as usual; the last error is what tells a missing file
  // from a missing key.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetPrivateProfileIntW(L"device", L"key", 7, L"C:\\ProgramData\\KOVO\\absent.ini"), 7u);
}

TEST_F(ProfileTest, IntegersParseLeadingNumbers) {
  machine_.WriteFile(kIniHost,
                     "[N]\r\ndec=42\r\nhex=0x1F\r\nneg=-7\r\ntail=12abc\r\ntext=abc\r\n"
                     "empty=\r\nquoted=\"5\"\r\n");
  struct Case {
    const wchar_t* key;
    UINT expected;
  };
  // Parsing stops at the first character that is no digit, so "12abc" gives 12 and "abc" gives 0
  // rather than the default. A missing key and an empty value both give 99. The result is
  // unsigned, so -7 comes back as 4294967289.
  const Case cases[] = {{L"dec", 42},     {L"HEX", 31},  {L"neg", static_cast<UINT>(-7)},
                        {L"tail", 12},    {L"text", 0},  {L"empty", 99},
                        {L"missing", 99}, {L"quoted", 5}};
  for (const Case& c : cases)
    EXPECT_EQ(GetPrivateProfileIntW(L"n", c.key, 99, kIni), c.expected) << c.key;
}

TEST_F(ProfileTest, WritesChangeOnlyTheirLine) {
  machine_.WriteFile(kIniHost,
                     "; settings of the card\r\n"
                     "[Card]\r\n"
                     "Mode = 1\r\n"
                     "; how long to wait\r\n"
                     "Delay=5\r\n"
                     "\r\n"
                     "[Other]\n"
                     "x=y\n");
  // The replaced line keeps the file's spelling of the key, "Mode", though the call says "mode",
  // and loses the blanks around the equals sign.
  ASSERT_TRUE(WritePrivateProfileStringW(L"card", L"mode", L"2", kIni));
  // A new key goes after the last key of its section, ahead of the blank line that separates it
  // from the next one. Blanks around the value are dropped.
  ASSERT_TRUE(WritePrivateProfileStringW(L"Card", L"New", L" added ", kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(L"Fresh", L"k", L"v", kIni));
  // Comments and blank lines survive in place, while the LF line ends of the Other section come
  // out as CRLF.
  EXPECT_EQ(machine_.ReadFile(kIniHost),
            "; settings of the card\r\n"
            "[Card]\r\n"
            "Mode=2\r\n"
            "; how long to wait\r\n"
            "Delay=5\r\n"
            "New=added\r\n"
            "\r\n"
            "[Other]\r\n"
            "x=y\r\n"
            "[Fresh]\r\n"
            "k=v\r\n");

  // A null value deletes the key, and the comment above it stays. In the next call a null key
  // deletes the whole section, header included.
  ASSERT_TRUE(WritePrivateProfileStringW(L"Card", L"DELAY", nullptr, kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(L"Other", nullptr, nullptr, kIni));
  // Deleting what is not there is no error.
  ASSERT_TRUE(WritePrivateProfileStringW(L"Card", L"Delay", nullptr, kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(L"Gone", nullptr, nullptr, kIni));
  EXPECT_EQ(machine_.ReadFile(kIniHost),
            "; settings of the card\r\n"
            "[Card]\r\n"
            "Mode=2\r\n"
            "; how long to wait\r\n"
            "New=added\r\n"
            "\r\n"
            "[Fresh]\r\n"
            "k=v\r\n");
  // Each write replaced the file whole: no temporary file is left beside it.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"settings.ini"});
}

TEST_F(ProfileTest, WriteCreatesTheFileButNotItsFolder) {
  ASSERT_TRUE(WritePrivateProfileStringW(L"PowerSaving", L"Enable", L"1", kIni));
  EXPECT_EQ(machine_.ReadFile(kIniHost), "[PowerSaving]\r\nEnable=1\r\n");
  // Masking with perms::all leaves the plain read, write and execute bits, which must come to
  // 0644: writable by the owner and readable by everyone.
  EXPECT_EQ(fs::status(machine_.Path(kIniHost)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  EXPECT_FALSE(WritePrivateProfileStringW(L"S", L"k", L"v", L"C:\\ProgramData\\NoFolder\\x.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // The refused write must not have created the folder on its way to failing.
  EXPECT_FALSE(fs::exists(machine_.Path("drive_c/ProgramData/NoFolder")));

  // A bare name lives in the Windows folder.
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k", L"w", L"bare.ini"));
  EXPECT_EQ(machine_.ReadFile("drive_c/Windows/bare.ini"), "[S]\r\nk=w\r\n");
  WCHAR value[8];
  // Reading back under another case must find the same file in the Windows folder.
  EXPECT_EQ(GetPrivateProfileStringW(L"S", L"k", L"", value, 8, L"BARE.INI"), 1u);
  EXPECT_STREQ(value, L"w");
}

// A writer killed between writing its temporary file and renaming it leaves that file behind;
// the next write of the same profile takes it over, so none stays for ever.
TEST_F(ProfileTest, AKilledWritersTemporaryFileIsTakenOver) {
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k", L"1", kIni));
  const fs::path folder = fs::path(machine_.Path(kIniHost)).parent_path();
  const std::string name = fs::path(kIniHost).filename().string();
  // The name planted here, ".settings.ini.kvtmp", has to match the one the profile writer uses, or
  // the test would leave a stray file that nothing takes over. WriteFile wants the path relative
  // to the machine, hence the parent of kIniHost and not the folder above.
  machine_.WriteFile((fs::path(kIniHost).parent_path() / ("." + name + ".kvtmp")).string(),
                     "half a file");
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k", L"2", kIni));
  std::vector<std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    entries.push_back(entry.path().filename().string());
  // One entry means the leftover was consumed by the second write, and its contents must not have
  // leaked into the profile checked next.
  EXPECT_EQ(entries, std::vector<std::string>{name});
  EXPECT_EQ(machine_.ReadFile(kIniHost), "[S]\r\nk=2\r\n");
}

TEST_F(ProfileTest, Utf16FileStaysUtf16) {
  const std::wstring original = L"[Texts]\r\nGreeting=Grüße \U0001F600\r\n";
  // The two leading bytes are the UTF-16 little-endian byte order mark. The emoji lies outside the
  // basic plane and takes a surrogate pair in the file, so the round trip covers characters of two
  // units as well.
  machine_.WriteFile(kIniHost, std::string("\xFF\xFE", 2) + plat::ToUtf16LE(original));
  WCHAR value[32];
  DWORD length = GetPrivateProfileStringW(L"texts", L"greeting", L"", value, 32, kIni);
  EXPECT_EQ(std::wstring(value, length), L"Grüße \U0001F600");

  ASSERT_TRUE(WritePrivateProfileStringW(L"Texts", L"Farewell", L"Ade", kIni));
  std::string bytes = machine_.ReadFile(kIniHost);
  // Fatal, because the lines below skip two bytes and subtract 2 from the size, which would wrap
  // around on a shorter file.
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
  EXPECT_EQ(plat::FromUtf16LE(bytes.data() + 2, bytes.size() - 2),
            L"[Texts]\r\nGreeting=Grüße \U0001F600\r\nFarewell=Ade\r\n");
}

TEST_F(ProfileTest, AnsiCallsConvertThroughUtf8) {
  ASSERT_TRUE(
      WritePrivateProfileStringA("Texts", "Word", "Grüße", "C:\\ProgramData\\KOVO\\settings.ini"));
  // No byte order mark is written for a new file: it holds the UTF-8 bytes of the text as given.
  EXPECT_EQ(machine_.ReadFile(kIniHost), "[Texts]\r\nWord=Grüße\r\n");
  char value[16];
  DWORD length = GetPrivateProfileStringA("texts", "word", "", value, sizeof(value),
                                          "C:\\ProgramData\\KOVO\\settings.ini");
  EXPECT_EQ(std::string(value, length), "Grüße");
  // A cut never splits a character: "Gr" and the two bytes of "ü" do not fit in 4 bytes.
  length = GetPrivateProfileStringA("texts", "word", "", value, 4,
                                    "C:\\ProgramData\\KOVO\\settings.ini");
  EXPECT_EQ(std::string(value, length), "Gr");
  EXPECT_EQ(value[length], '\0');
}

TEST_F(ProfileTest, NamesMatchExistingFilesWithoutRegardToCase) {
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k", L"1", L"C:\\ProgramData\\KOVO\\x.ini"));
  WCHAR value[8];
  EXPECT_EQ(GetPrivateProfileStringW(L"S", L"k", L"", value, 8, L"c:\\programdata\\kovo\\X.INI"),
            1u);
  EXPECT_STREQ(value, L"1");
  // Writing under another spelling must update x.ini in place; on a case-sensitive host a careless
  // writer would create X.INI beside it.
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k", L"2", L"c:\\programdata\\kovo\\X.INI"));
  EXPECT_EQ(machine_.ReadFile("drive_c/ProgramData/KOVO/x.ini"), "[S]\r\nk=2\r\n");
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"x.ini"});
}

constexpr int kWritesPerWriter = 40;

// Adds one key per step, each call rewriting the shared file. Writers use different numbers,
// giving keys such as w1_0 and w2_39, so no key overwrites another and a lost update shows up as a
// missing key.
bool WriteRaceKeys(int writer) {
  bool allWritten = true;
  for (int i = 0; i < kWritesPerWriter; ++i) {
    std::wstring key = L"w" + std::to_wstring(writer) + L"_" + std::to_wstring(i);
    // The write stands left of the && so that it still runs after an earlier failure.
    allWritten = WritePrivateProfileStringW(L"Race", key.c_str(), L"1", kIni) && allWritten;
  }
  return allWritten;
}

// Counts the keys by the NULs in the list, since each name ends with one that the length includes.
// Two writers need 460 units (20 names of 4 characters and 60 of 5, plus NULs), well within the
// 4096, so the list is not cut.
int CountRaceKeys() {
  WCHAR keys[4096];
  DWORD length = GetPrivateProfileStringW(L"Race", nullptr, L"", keys, 4096, kIni);
  int count = 0;
  for (DWORD i = 0; i < length; ++i)
    if (keys[i] == L'\0')
      ++count;
  return count;
}

TEST_F(ProfileTest, ConcurrentThreadsLoseNoWrite) {
  // Each thread sets its own flag, and both are read after the joins, so the flags need no lock.
  bool firstDone = false;
  bool secondDone = false;
  std::thread first([&] { firstDone = WriteRaceKeys(1); });
  std::thread second([&] { secondDone = WriteRaceKeys(2); });
  first.join();
  second.join();
  EXPECT_TRUE(firstDone && secondDone);
  EXPECT_EQ(CountRaceKeys(), 2 * kWritesPerWriter);
}

TEST_F(ProfileTest, ConcurrentProcessesLoseNoWrite) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child ends with _exit, so it neither returns into the test runner nor destroys the
  // fixture, whose machine the parent is still using. Its exit code carries the result, since an
  // expectation failing in the child would not reach the parent.
  if (child == 0)
    _exit(WriteRaceKeys(2) ? 0 : 1);
  EXPECT_TRUE(WriteRaceKeys(1));
  int status = 0;
  // The count below is meaningful only once the child has finished its writes.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(CountRaceKeys(), 2 * kWritesPerWriter);
}

}  // namespace
