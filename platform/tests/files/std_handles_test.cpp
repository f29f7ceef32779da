// What a handle is open on, and the standard streams as handles of their own.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_machine.h"
#include "win32.h"

namespace {

using plat::testing::TempMachine;

TEST(FileTypeTest, DisksCharacterDevicesAndEverythingElse) {
  TempMachine machine;
  machine.WriteFile("drive_c/data/file.txt", "x");
  std::filesystem::create_directories(machine.Path("drive_c/data/folder"));
  struct {
    const wchar_t* path;
    DWORD flags;
    DWORD type;
  } cases[] = {
      {L"C:\\data\\file.txt", FILE_ATTRIBUTE_NORMAL, FILE_TYPE_DISK},
      {L"C:\\data\\folder", FILE_FLAG_BACKUP_SEMANTICS, FILE_TYPE_DISK},
      {L"Z:\\dev\\null", FILE_ATTRIBUTE_NORMAL, FILE_TYPE_CHAR},
  };
  for (const auto& c : cases) {
    HANDLE file = CreateFileW(c.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              c.flags, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << plat::ToUtf8(c.path);
    EXPECT_EQ(GetFileType(file), c.type) << plat::ToUtf8(c.path);
    CloseHandle(file);
  }

  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (HANDLE notAFile : {event, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetFileType(notAFile), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  CloseHandle(event);
}

// Standard input is made a pipe before the first call, as a parent that pipes into a program
// would; the handle reads it, and closing the handle leaves the stream open.
TEST(StdHandleTest, AStreamIsAHandleOfItsOwnThatClosingLeavesTheStreamOpen) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const int savedInput = dup(STDIN_FILENO);
  ASSERT_EQ(dup2(pipeEnds[0], STDIN_FILENO), STDIN_FILENO);
  close(pipeEnds[0]);
  ASSERT_EQ(write(pipeEnds[1], "in", 2), 2);
  close(pipeEnds[1]);

  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(input, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), input);
  EXPECT_EQ(GetFileType(input), static_cast<DWORD>(FILE_TYPE_PIPE));
  char text[4] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(input, text, sizeof(text), &read, nullptr));
  EXPECT_EQ(std::string(text, read), "in");
  EXPECT_TRUE(CloseHandle(input));
  EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1);

  dup2(savedInput, STDIN_FILENO);
  close(savedInput);

  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetStdHandle(static_cast<DWORD>(-13)), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
