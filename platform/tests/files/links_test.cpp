// Links as the file calls show them: a reparse point beside the attributes of what it names, a
// handle on the link itself when asked for, and the count of a file's names.
#include <gtest/gtest.h>

#include <filesystem>

#include "temp_machine.h"
#include "win32.h"

namespace {

using plat::testing::TempMachine;

class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.WriteFile("drive_c/data/file.txt", "x");
    std::filesystem::create_directories(machine_.Path("drive_c/data/folder"));
    std::filesystem::create_symlink(machine_.Path("drive_c/data/file.txt"),
                                    machine_.Path("drive_c/data/to-file"));
    std::filesystem::create_directory_symlink(machine_.Path("drive_c/data/folder"),
                                              machine_.Path("drive_c/data/to-folder"));
    std::filesystem::create_symlink(machine_.Path("drive_c/data/gone"),
                                    machine_.Path("drive_c/data/dangling"));
    std::filesystem::create_hard_link(machine_.Path("drive_c/data/file.txt"),
                                      machine_.Path("drive_c/data/second-name"));
  }
  TempMachine machine_;
};

TEST_F(LinksTest, ALinkIsAReparsePointBesideWhatItNames) {
  struct {
    const wchar_t* path;
    DWORD reparse;
    DWORD directory;
  } cases[] = {
      {L"C:\\data\\file.txt", 0, 0},
      {L"C:\\data\\second-name", 0, 0},
      {L"C:\\data\\folder", 0, FILE_ATTRIBUTE_DIRECTORY},
      {L"C:\\data\\to-file", FILE_ATTRIBUTE_REPARSE_POINT, 0},
      {L"C:\\data\\to-folder", FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_DIRECTORY},
      {L"C:\\data\\dangling", FILE_ATTRIBUTE_REPARSE_POINT, 0},
  };
  for (const auto& c : cases) {
    const DWORD attributes = GetFileAttributesW(c.path);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << c.path;
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_REPARSE_POINT, c.reparse) << c.path;
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, c.directory) << c.path;
  }
}

TEST_F(LinksTest, AHandleShowsTheNamesOfItsFileAndOpensALinkItselfWhenAsked) {
  struct {
    const wchar_t* path;
    DWORD flags;
    DWORD names;
    DWORD reparse;
  } cases[] = {
      {L"C:\\data\\file.txt", 0, 2, 0},
      {L"C:\\data\\to-file", 0, 2, 0},  // followed to the file
      {L"C:\\data\\to-file", FILE_FLAG_OPEN_REPARSE_POINT, 1, FILE_ATTRIBUTE_REPARSE_POINT},
      {L"C:\\data\\dangling", FILE_FLAG_OPEN_REPARSE_POINT, 1, FILE_ATTRIBUTE_REPARSE_POINT},
  };
  for (const auto& c : cases) {
    ScopedKernelHandle file(
        CreateFileW(c.path, 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, c.flags, nullptr));
    ASSERT_TRUE(file) << c.path << " " << GetLastError();
    BY_HANDLE_FILE_INFORMATION information{};
    ASSERT_TRUE(GetFileInformationByHandle(file.Get(), &information)) << c.path;
    EXPECT_EQ(information.nNumberOfLinks, c.names) << c.path << " " << c.flags;
    EXPECT_EQ(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, c.reparse) << c.path;
  }
  EXPECT_FALSE(GetFileInformationByHandle(nullptr, nullptr));
}

TEST_F(LinksTest, AWriteThroughMoveReplacesTheTargetWhole) {
  machine_.WriteFile("drive_c/data/new.txt", "new");
  ASSERT_TRUE(MoveFileExW(L"C:\\data\\new.txt", L"C:\\data\\file.txt",
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(machine_.ReadFile("drive_c/data/file.txt"), "new");
  EXPECT_EQ(machine_.ReadFile("drive_c/data/second-name"), "x");  // the other name keeps its file
  EXPECT_FALSE(std::filesystem::exists(machine_.Path("drive_c/data/new.txt")));
}

}  // namespace
