// Files, folders and searches on the machine's drives, through the Windows calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_machine.h"
#include "win32.h"

namespace {

namespace fs = std::filesystem;

// Exercises the file, folder and search calls from two sides: the tests act through Windows paths
// on C: and, where the exact stored name or bytes matter, look at the folder drive_c beneath it
// through machine_. Each test has its own fixture object and counts on C:\ProgramData being there
// from the start. FindTest builds on FilesTest with a small folder of known names and a helper
// that runs a whole search. Error codes are read straight after the call they belong to, before
// another call can replace them.
class FilesTest : public ::testing::Test {
 protected:
  // Writes a file through CreateFileW, replacing what was there.
  void WriteWholeFile(const std::wstring& path, const std::string& content) {
    // The assertions in this helper end the helper and not the test, so a caller carries on after
    // a failed write with the test marked as failed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
    EXPECT_EQ(written, content.size());
    EXPECT_TRUE(CloseHandle(file));
  }

  // A file that cannot be opened gives a marker text, so a comparison can tell it from an empty
  // file, which gives "".
  std::string ReadWholeFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return "<cannot open>";
    std::string content;
    // Deliberately tiny, so that even short files take several reads: "database" arrives as 7
    // bytes and then 1. The loop ends on the read that succeeds with 0 bytes.
    char buffer[7];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
      content.append(buffer, read);
    CloseHandle(file);
    return content;
  }

  plat::testing::TempMachine machine_;
};

TEST_F(FilesTest, NamesMatchExistingFilesWithoutRegardToCase) {
  ASSERT_TRUE(CreateDirectoryW(L"C:\\ProgramData\\KOVO", nullptr));
  WriteWholeFile(L"C:\\ProgramData\\KOVO\\x.ini", "hello");

  EXPECT_EQ(machine_.ReadFile("drive_c/ProgramData/KOVO/x.ini"), "hello");
  EXPECT_EQ(ReadWholeFile(L"c:\\programdata\\kovo\\X.INI"), "hello");
  // Rewriting through the other spelling changes the same file instead of making a second one.
  WriteWholeFile(L"c:/PROGRAMDATA/kovo/X.ini", "again");
  EXPECT_EQ(machine_.ReadFile("drive_c/ProgramData/KOVO/x.ini"), "again");
  // Listed from the host's side, because through the Windows calls either spelling would open a
  // file and a second one could go unnoticed.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(machine_.Path("drive_c/ProgramData/KOVO")))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"x.ini"});
}

struct DispositionCase {
  DWORD disposition;
  bool fileExists;
  bool opens;
  // Compared after successful opens too: CREATE_ALWAYS and OPEN_ALWAYS on an existing file return
  // a good handle and still report ERROR_ALREADY_EXISTS.
  DWORD lastError;
  // Null means that no file may exist afterwards, while "" means an empty file.
  const char* contentAfter;  // what the file holds once the handle is closed
};

TEST_F(FilesTest, DispositionsGiveWindowsResults) {
  const DispositionCase cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  const std::wstring path = L"C:\\ProgramData\\d.bin";
  for (const DispositionCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "disposition " << c.disposition << " exists " << c.fileExists);
    // Clears away what the previous case left at this path. The result is ignored, since there may
    // be nothing to delete.
    DeleteFileW(path.c_str());
    if (c.fileExists)
      WriteWholeFile(path, "old");
    // A value that none of the cases expects: where ERROR_SUCCESS is due, the call must set it
    // itself and not just leave the old error alone.
    SetLastError(12345);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                              0, nullptr);
    EXPECT_EQ(GetLastError(), c.lastError);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
    if (file != INVALID_HANDLE_VALUE)
      CloseHandle(file);
    if (c.contentAfter == nullptr)
      EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    else
      EXPECT_EQ(ReadWholeFile(path), c.contentAfter);
  }
}

TEST_F(FilesTest, MissingFolderIsPathNotFound) {
  // The two creating dispositions are included to show that creating a file does not create its
  // folder.
  for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, CREATE_NEW}) {
    HANDLE file =
        CreateFileW(L"C:\\NoSuchFolder\\x.txt", GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) << disposition;
  }
  EXPECT_EQ(GetFileAttributesW(L"C:\\NoSuchFolder\\x.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // Here the folder exists and just the file is missing, which changes the error from
  // ERROR_PATH_NOT_FOUND to ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetFileAttributesW(L"C:\\ProgramData\\x.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, ReadWriteSeekAndSize) {
  HANDLE file = CreateFileW(L"C:\\ProgramData\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "0123456789", 10, &done, nullptr));

  // Reading 3 bytes from position 2 gives "234" and leaves the position at 5, so one step back
  // lands on 4.
  EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_BEGIN), 2u);
  char buffer[8] = {};
  ASSERT_TRUE(ReadFile(file, buffer, 3, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "234");
  EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_CURRENT), 4u);

  // Starts at 99 to prove that the call writes the high half even when it is 0.
  DWORD high = 99;
  EXPECT_EQ(GetFileSize(file, &high), 10u);
  EXPECT_EQ(high, 0u);

  LARGE_INTEGER distance{};
  // Four back from the end of 10 bytes is position 6, and SetEndOfFile then cuts the file there.
  // This is why "012345" remains at the end of the test.
  distance.QuadPart = -4;
  LARGE_INTEGER position{};
  ASSERT_TRUE(SetFilePointerEx(file, distance, &position, FILE_END));
  EXPECT_EQ(position.QuadPart, 6);
  ASSERT_TRUE(SetEndOfFile(file));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 6);

  // At the end a read succeeds with nothing.
  ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &done, nullptr));
  EXPECT_EQ(done, 0u);

  // From position 6 this would lead before the start of the file, so the move is refused.
  EXPECT_EQ(SetFilePointer(file, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), 131u);  // ERROR_NEGATIVE_SEEK
  // High half 1 and low half 5 make (1 << 32) + 5 = 4294967301. A low half can look just like
  // INVALID_SET_FILE_POINTER, so callers rely on the last error, and a good move has to clear the
  // one left by the failed move above. Moving past the end does not lengthen the file, as the
  // final content shows.
  LONG farHigh = 1;
  EXPECT_EQ(SetFilePointer(file, 5, &farHigh, FILE_BEGIN), 5u);
  EXPECT_EQ(farHigh, 1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  OVERLAPPED* overlapped = reinterpret_cast<OVERLAPPED*>(buffer);
  EXPECT_FALSE(ReadFile(file, buffer, 1, &done, overlapped));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(FlushFileBuffers(file));
  ASSERT_TRUE(CloseHandle(file));

  // The handle was closed above and must be refused from then on.
  EXPECT_FALSE(ReadFile(file, buffer, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(machine_.ReadFile("drive_c/ProgramData/rw.bin"), "012345");
}

TEST_F(FilesTest, HandlesKeepTheirAccess) {
  WriteWholeFile(L"C:\\ProgramData\\a.log", "one");
  HANDLE reader =
      CreateFileW(L"C:\\ProgramData\\a.log", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetEndOfFile(reader));
  CloseHandle(reader);

  HANDLE appender =
      CreateFileW(L"C:\\ProgramData\\a.log", FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(appender, INVALID_HANDLE_VALUE);
  // Moves to the start on purpose: a handle with FILE_APPEND_DATA alone must still write at the
  // end, which gives "onetwo" and not "two".
  SetFilePointer(appender, 0, nullptr, FILE_BEGIN);
  ASSERT_TRUE(WriteFile(appender, "two", 3, &done, nullptr));
  CloseHandle(appender);
  EXPECT_EQ(ReadWholeFile(L"C:\\ProgramData\\a.log"), "onetwo");

  // A folder opens only for the backup-semantics callers, as on Windows.
  EXPECT_EQ(CreateFileW(L"C:\\ProgramData", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE folder = CreateFileW(L"C:\\ProgramData", 0, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  CloseHandle(folder);
}

TEST_F(FilesTest, ReadOnlyAttributeProtectsTheFile) {
  const wchar_t* path = L"C:\\ProgramData\\locked.txt";
  WriteWholeFile(path, "keep");
  EXPECT_EQ(GetFileAttributesW(path), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(path) & FILE_ATTRIBUTE_READONLY,
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));

  // CREATE_ALWAYS would empty the file, so the refusal has to come before any truncation; the read
  // of "keep" below checks that.
  for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS}) {
    EXPECT_EQ(CreateFileW(path, GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_FALSE(DeleteFileW(path));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadWholeFile(path), "keep");

  // The attribute must be lifted before the delete can work. The second delete then shows that the
  // file is really gone.
  ASSERT_TRUE(SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(path));
  EXPECT_FALSE(DeleteFileW(path));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, AttributesExDescribeSizeTimeAndKind) {
  WriteWholeFile(L"C:\\ProgramData\\facts.bin", std::string(1234, 'x'));
  // Taken after the file was written, so the two times should lie close together.
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(L"C:\\ProgramData\\facts.bin", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 1234u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // Joins the two 32-bit halves into one number. The values are unsigned, so the comparison below
  // subtracts the smaller from the larger in either order; 600000000 ticks of 100 ns are 60
  // seconds.
  auto ticks = [](const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  // Within a minute of the clock, in 100 ns ticks since 1601.
  EXPECT_LT(ticks(now) > ticks(data.ftLastWriteTime) ? ticks(now) - ticks(data.ftLastWriteTime)
                                                     : ticks(data.ftLastWriteTime) - ticks(now),
            600000000ull);

  ASSERT_TRUE(GetFileAttributesExW(L"C:\\ProgramData", GetFileExInfoStandard, &data));
  EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_FALSE(GetFileAttributesExW(L"C:\\ProgramData\\none", GetFileExInfoStandard, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, CopyFileHonoursFailIfExists) {
  WriteWholeFile(L"C:\\ProgramData\\db.sqlite", "database");
  // TRUE asks the call to fail if the target exists. It does not yet, so this copy succeeds, and
  // the same call is refused once up.db is there.
  ASSERT_TRUE(CopyFileW(L"C:\\ProgramData\\db.sqlite", L"C:\\ProgramData\\up.db", TRUE));
  EXPECT_EQ(ReadWholeFile(L"C:\\ProgramData\\up.db"), "database");

  WriteWholeFile(L"C:\\ProgramData\\db.sqlite", "newer");
  EXPECT_FALSE(CopyFileW(L"C:\\ProgramData\\db.sqlite", L"C:\\ProgramData\\up.db", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // The target's other spelling must lead to the existing up.db, which is then read back with the
  // new content.
  ASSERT_TRUE(CopyFileW(L"C:\\ProgramData\\db.sqlite", L"C:\\ProgramData\\UP.DB", FALSE));
  EXPECT_EQ(ReadWholeFile(L"C:\\ProgramData\\up.db"), "newer");

  // Onto itself: refused, and the file survives.
  EXPECT_FALSE(CopyFileW(L"C:\\ProgramData\\db.sqlite", L"C:\\ProgramData\\DB.sqlite", FALSE));
  EXPECT_EQ(ReadWholeFile(L"C:\\ProgramData\\db.sqlite"), "newer");

  EXPECT_FALSE(CopyFileW(L"C:\\ProgramData\\none", L"C:\\ProgramData\\x", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The source exists here and the target's folder does not, which gives a different error from
  // the missing source above.
  EXPECT_FALSE(CopyFileW(L"C:\\ProgramData\\db.sqlite", L"C:\\Missing\\x", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, MoveFileReplacesOnlyWhenAsked) {
  WriteWholeFile(L"C:\\ProgramData\\a.txt", "a");
  WriteWholeFile(L"C:\\ProgramData\\b.txt", "b");
  // MoveFileW has no flags, so an existing target is refused. The next call shows that MoveFileExW
  // without MOVEFILE_REPLACE_EXISTING does the same, also when the target is spelled in another
  // case.
  EXPECT_FALSE(MoveFileW(L"C:\\ProgramData\\a.txt", L"C:\\ProgramData\\b.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(MoveFileExW(L"C:\\ProgramData\\a.txt", L"C:\\ProgramData\\B.TXT", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  ASSERT_TRUE(
      MoveFileExW(L"C:\\ProgramData\\a.txt", L"C:\\ProgramData\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadWholeFile(L"C:\\ProgramData\\b.txt"), "a");
  EXPECT_EQ(GetFileAttributesW(L"C:\\ProgramData\\a.txt"), INVALID_FILE_ATTRIBUTES);

  // A change of case only renames the entry.
  ASSERT_TRUE(MoveFileW(L"C:\\ProgramData\\b.txt", L"C:\\ProgramData\\Final.TXT"));
  // The target name already matches the source itself when case is ignored, and this must not
  // count as an existing file in the way. The host-side read below then checks the exact new
  // spelling.
  ASSERT_TRUE(MoveFileW(L"C:\\ProgramData\\final.txt", L"C:\\ProgramData\\FINAL.txt"));
  EXPECT_EQ(machine_.ReadFile("drive_c/ProgramData/FINAL.txt"), "a");

  EXPECT_FALSE(MoveFileW(L"C:\\ProgramData\\none", L"C:\\ProgramData\\x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, FoldersAreCreatedAndRemovedWithWindowsErrors) {
  ASSERT_TRUE(CreateDirectoryW(L"C:\\ProgramData\\Kovo", nullptr));
  // Differs from the existing folder in case alone, so it counts as the same name.
  EXPECT_FALSE(CreateDirectoryW(L"C:\\ProgramData\\KOVO", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Only the last part of a path is created; a missing parent is an error and is not filled in.
  EXPECT_FALSE(CreateDirectoryW(L"C:\\ProgramData\\No\\Deeper", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(L"C:\\ProgramData\\kovo"),
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));

  WriteWholeFile(L"C:\\ProgramData\\Kovo\\f.txt", "x");
  // Three refusals with three errors: a folder that still holds a file, a file given to the folder
  // call, and a folder given to the file call. The folder can go once the file in it is deleted
  // below.
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\ProgramData\\Kovo"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\ProgramData\\Kovo\\f.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_FALSE(DeleteFileW(L"C:\\ProgramData\\Kovo"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  ASSERT_TRUE(DeleteFileW(L"C:\\ProgramData\\Kovo\\f.txt"));
  ASSERT_TRUE(RemoveDirectoryW(L"C:\\ProgramData\\Kovo"));
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\ProgramData\\Kovo"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, FullPathNamesJoinTheCurrentFolderAndCollapseDots) {
  // The relative inputs below are resolved against this folder, so it has to be set first.
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\ProgramData"));
  struct Case {
    const wchar_t* input;
    const wchar_t* full;
  };
  // In ".\a\..\..\c" the first ".." undoes "a" and the second leaves ProgramData, which gives
  // C:\c. At the root ".." has no effect, doubled slashes collapse to one and a trailing one is
  // kept. "D:rel" lands at the root of D: because the current folder is on C:.
  const Case cases[] = {
      {L"a\\b.txt", L"C:\\ProgramData\\a\\b.txt"},
      {L".\\a\\..\\..\\c", L"C:\\c"},
      {L"C:\\x\\.\\y\\..\\z", L"C:\\x\\z"},
      {L"C:/x//y/", L"C:\\x\\y\\"},
      {L"C:\\..\\..", L"C:\\"},
      {L"\\Windows", L"C:\\Windows"},
      {L"C:rel", L"C:\\ProgramData\\rel"},
      {L"D:rel", L"D:\\rel"},
  };
  for (const Case& c : cases) {
    WCHAR buffer[MAX_PATH];
    LPWSTR filePart = nullptr;
    DWORD length = GetFullPathNameW(c.input, MAX_PATH, buffer, &filePart);
    // Building the string from the returned length also checks that the count leaves out the
    // terminator.
    EXPECT_EQ(std::wstring(buffer, length), c.full) << c.input;
  }

  WCHAR buffer[MAX_PATH];
  LPWSTR filePart = nullptr;
  ASSERT_EQ(GetFullPathNameW(L"C:\\x\\name.ini", MAX_PATH, buffer, &filePart), 13u);
  ASSERT_NE(filePart, nullptr);
  EXPECT_STREQ(filePart, L"name.ini");
  // A path that ends in a backslash has no file part, so the pointer left by the previous call
  // must be reset to null.
  GetFullPathNameW(L"C:\\x\\", MAX_PATH, buffer, &filePart);
  EXPECT_EQ(filePart, nullptr);
  // Too small: the size needed, terminator included, and nothing written.
  WCHAR small[5] = {L'#', L'#', L'#', L'#', L'#'};
  EXPECT_EQ(GetFullPathNameW(L"C:\\x\\name.ini", 5, small, nullptr), 14u);
  EXPECT_EQ(small[0], L'#');
  // A size of 0 with no buffer is the usual way to ask for the room needed: 13 characters and the
  // terminator.
  EXPECT_EQ(GetFullPathNameW(L"C:\\x\\name.ini", 0, nullptr, nullptr), 14u);
}

class FindTest : public FilesTest {
 protected:
  // Created from the host's side, so the stored spellings are exactly these. They cover mixed
  // case, a name without an extension, a folder, and one file of known size (5 bytes).
  void SetUp() override {
    machine_.WriteFile("drive_c/Data/Alpha.txt", "12345");
    machine_.WriteFile("drive_c/Data/beta.TXT", "");
    machine_.WriteFile("drive_c/Data/gamma.log", "");
    machine_.WriteFile("drive_c/Data/readme", "");
    fs::create_directories(machine_.Path("drive_c/Data/Sub"));
  }

  // Every name that a search gives, in order, or the error of FindFirstFileW.
  std::vector<std::wstring> Search(const std::wstring& pattern, DWORD* error) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
      *error = GetLastError();
      return names;
    }
    // FindFirstFileW has already filled in the first entry, so it is stored before the first
    // FindNextFileW. The error is taken before FindClose, which might change it.
    do {
      names.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    *error = GetLastError();
    EXPECT_TRUE(FindClose(find));
    return names;
  }
};

TEST_F(FindTest, WildcardsMatchWithoutRegardToCase) {
  using Names = std::vector<std::wstring>;
  struct Case {
    const wchar_t* pattern;
    Names names;
    DWORD error;  // of the search's end, or of FindFirstFileW when nothing matched
  };
  // The lists are compared in order: the dot entries first, then names sorted without regard to
  // case, since "Sub" would otherwise come before "beta.TXT". "*.*" also takes names without a
  // dot. In "a*a*.t?t" the stars take "lph" and nothing, and "?" takes the "x" of Alpha.txt. A
  // pattern without a wildcard names the entry itself, even a folder.
  const Case cases[] = {
      {L"C:\\Data\\*",
       {L".", L"..", L"Alpha.txt", L"beta.TXT", L"gamma.log", L"readme", L"Sub"},
       ERROR_NO_MORE_FILES},
      {L"C:\\Data\\*.*",
       {L".", L"..", L"Alpha.txt", L"beta.TXT", L"gamma.log", L"readme", L"Sub"},
       ERROR_NO_MORE_FILES},
      {L"c:\\data\\*.txt", {L"Alpha.txt", L"beta.TXT"}, ERROR_NO_MORE_FILES},
      {L"C:\\Data\\?ETA.*", {L"beta.TXT"}, ERROR_NO_MORE_FILES},
      {L"C:\\Data\\readme.*", {L"readme"}, ERROR_NO_MORE_FILES},
      {L"C:\\Data\\a*a*.t?t", {L"Alpha.txt"}, ERROR_NO_MORE_FILES},
      {L"C:\\Data\\ALPHA.TXT", {L"Alpha.txt"}, ERROR_NO_MORE_FILES},
      {L"C:\\data", {L"Data"}, ERROR_NO_MORE_FILES},
      {L"C:\\Data\\*.exe", {}, ERROR_FILE_NOT_FOUND},
      {L"C:\\Data\\", {}, ERROR_FILE_NOT_FOUND},
      {L"C:\\Missing\\*", {}, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    DWORD error = 0;
    EXPECT_EQ(Search(c.pattern, &error), c.names) << c.pattern;
    EXPECT_EQ(error, c.error) << c.pattern;
  }
}

TEST_F(FindTest, AFinalDotMatchesNamesWithoutAnExtension) {
  // Adds a name with two dots beside gamma.log, which the patterns with several dots below have to
  // tell apart.
  machine_.WriteFile("drive_c/Data/gamma.1.log", "");
  using Names = std::vector<std::wstring>;
  // A final dot after a full name is ignored, as in "alpha.txt.", while "*." leaves out names with
  // an extension. In "gamma.*.log" the star takes "1"; gamma.log does not fit, because the pattern
  // needs two dots.
  const std::pair<const wchar_t*, Names> cases[] = {
      {L"C:\\Data\\*.", {L".", L"..", L"readme", L"Sub"}},
      {L"C:\\Data\\readme.", {L"readme"}},
      {L"C:\\Data\\read*.", {L"readme"}},
      {L"C:\\Data\\s?b.", {L"Sub"}},
      {L"C:\\Data\\alpha.txt.", {L"Alpha.txt"}},
      {L"C:\\Data\\*.txt.", {L"Alpha.txt", L"beta.TXT"}},
      // The "*" before a final dot stops at the name's last dot.
      {L"C:\\Data\\gamma.*.", {L"gamma.log"}},
      {L"C:\\Data\\*..", {L".", L".."}},
      // The wildcard between two dots of the rotated logs' names.
      {L"C:\\Data\\gamma.*.log", {L"gamma.1.log"}},
  };
  for (const auto& [pattern, names] : cases) {
    DWORD error = 0;
    EXPECT_EQ(Search(pattern, &error), names) << pattern;
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_FILES)) << pattern;
  }
}

TEST_F(FindTest, FindDataDescribesEachEntry) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(L"C:\\Data\\*ha.txt", FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, L"Alpha.txt");
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  // "*ha.txt" fits one name, so the second step already reports the end. That end does not close
  // the handle; FindClose does, and later calls on it are refused.
  EXPECT_FALSE(FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  ASSERT_TRUE(FindClose(find));
  EXPECT_FALSE(FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FindClose(find));

  // Without a wildcard the search returns the folder's own entry, found here through another
  // spelling.
  find = FindFirstFileW(L"C:\\Data\\sub", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  // A find handle is no file handle.
  DWORD read = 0;
  char byte;
  EXPECT_FALSE(ReadFile(find, &byte, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  FindClose(find);

  // Asked to, the search tells case apart.
  find = FindFirstFileExW(L"C:\\Data\\*.txt", FindExInfoStandard, &data, FindExSearchNameMatch,
                          nullptr, FIND_FIRST_EX_CASE_SENSITIVE);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, L"Alpha.txt");
  // beta.TXT is left out now because its extension differs from the pattern in case, so the search
  // ends after one name.
  EXPECT_FALSE(FindNextFileW(find, &data));
  FindClose(find);
}

TEST_F(FindTest, DriveRootListsNoDotEntries) {
  DWORD error = 0;
  std::vector<std::wstring> names = Search(L"C:\\*", &error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_FILES));
  // Counts single names instead of comparing the whole list, since the root also holds folders
  // that this fixture did not make.
  EXPECT_EQ(std::count(names.begin(), names.end(), L"."), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), L"Data"), 1);
}

}  // namespace
