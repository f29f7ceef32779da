#include <gtest/gtest.h>

#include <string>

#include "temp_machine.h"
#include "win32.h"

namespace {

using nlohmann::json;
using plat::testing::TempMachine;

json Drives() {
  // Out of letter order on purpose: Windows lists drives by letter.
  return json::parse(R"({
    "drives": [
      { "letter": "E", "type": "removable", "totalBytes": 32000000000, "freeBytes": 1000 },
      { "letter": "C", "type": "fixed", "totalBytes": 1000202039296,
        "freeBytes": 400000000000, "freeToCallerBytes": 399000000000 },
      { "letter": "d", "type": "cdrom", "media": false }
    ]
  })");
}

TEST(DrivesTest, LogicalDriveStringsListEveryDriveInLetterOrder) {
  TempMachine machine(Drives());
  WCHAR buffer[32];
  std::wmemset(buffer, L'#', 32);
  EXPECT_EQ(GetLogicalDriveStringsW(32, buffer), 12u);
  EXPECT_EQ(std::wstring(buffer, 13), std::wstring(L"C:\\\0D:\\\0E:\\\0\0", 13));
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4));

  // A buffer one short of the final NUL: the size it needs, nothing written.
  std::wmemset(buffer, L'#', 32);
  EXPECT_EQ(GetLogicalDriveStringsW(12, buffer), 13u);
  EXPECT_EQ(buffer[0], L'#');
  EXPECT_EQ(GetLogicalDriveStringsW(0, nullptr), 13u);
}

TEST(DrivesTest, ManyDrivesOutgrowAHundredCharacterBuffer) {
  json description;
  for (char letter = 'A'; letter <= 'Y'; ++letter)
    description["drives"].push_back({{"letter", std::string(1, letter)}, {"type", "fixed"}});
  TempMachine machine(description);
  WCHAR buffer[100];
  std::wmemset(buffer, L'#', 100);
  EXPECT_EQ(GetLogicalDriveStringsW(100, buffer), 101u);
  EXPECT_EQ(buffer[0], L'#');
  WCHAR enough[105];
  EXPECT_EQ(GetLogicalDriveStringsW(105, enough), 100u);
  EXPECT_STREQ(enough + 96, L"Y:\\");
}

TEST(DrivesTest, DriveTypesByRoot) {
  TempMachine machine(Drives());
  struct Case {
    const wchar_t* root;
    UINT expected;
  } cases[] = {
      {L"C:\\", DRIVE_FIXED},
      {L"d:\\", DRIVE_CDROM},
      {L"E:", DRIVE_REMOVABLE},
      {L"C://", DRIVE_FIXED},
      {L"Q:\\", DRIVE_NO_ROOT_DIR},
      {L"C:\\Windows", DRIVE_NO_ROOT_DIR},
      {L"nonsense", DRIVE_NO_ROOT_DIR},
      {nullptr, DRIVE_FIXED},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetDriveTypeW(c.root), c.expected) << (c.root ? plat::ToUtf8(c.root) : "null");
}

TEST(DrivesTest, FreeSpaceOfEveryPathOnADrive) {
  TempMachine machine(Drives());
  struct Case {
    const wchar_t* path;
    bool succeeds;
    DWORD error;
    ULONGLONG caller, total, free;
  } cases[] = {
      // The form that the landing-page library builds from a drive letter.
      {L"C://", true, 0, 399000000000, 1000202039296, 400000000000},
      {L"c:\\Windows\\System32", true, 0, 399000000000, 1000202039296, 400000000000},
      {L"E:\\", true, 0, 1000, 32000000000, 1000},
      {L"D:\\", false, ERROR_NOT_READY, 0, 0, 0},
      {L"Q:\\", false, ERROR_PATH_NOT_FOUND, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ULARGE_INTEGER caller{}, total{}, free{};
    SetLastError(0);
    EXPECT_EQ(GetDiskFreeSpaceExW(c.path, &caller, &total, &free), c.succeeds ? TRUE : FALSE)
        << plat::ToUtf8(c.path);
    if (!c.succeeds) {
      EXPECT_EQ(GetLastError(), c.error) << plat::ToUtf8(c.path);
      continue;
    }
    EXPECT_EQ(caller.QuadPart, c.caller);
    EXPECT_EQ(total.QuadPart, c.total);
    EXPECT_EQ(free.QuadPart, c.free);
  }
  ULARGE_INTEGER total{};
  EXPECT_TRUE(GetDiskFreeSpaceExW(L"C:\\", nullptr, &total, nullptr));
  EXPECT_EQ(total.QuadPart, 1000202039296u);
}

TEST(DrivesTest, WithoutADrivesSectionTheRootsDriveFoldersAreFixedDisks) {
  TempMachine machine;
  machine.WriteFile("drive_c/Windows/win.ini", "");
  machine.WriteFile("drive_e/data.txt", "");
  WCHAR buffer[16] = {};
  ASSERT_EQ(GetLogicalDriveStringsW(16, buffer), 8u);
  EXPECT_EQ(std::wstring(buffer, 9), std::wstring(L"C:\\\0E:\\\0\0", 9));
  EXPECT_EQ(GetDriveTypeW(L"E:\\"), static_cast<UINT>(DRIVE_FIXED));
  ULARGE_INTEGER caller{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &caller, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  EXPECT_LE(caller.QuadPart, free.QuadPart);
}

TEST(MemoryStatusTest, FromTheDescription) {
  struct Case {
    const char* memory;
    ULONGLONG total, available;
    DWORD load;
  } cases[] = {
      {R"({"totalPhysicalBytes": 68719476736, "availableBytes": 17179869184})", 68719476736,
       17179869184, 75},
      // The installed total stands in for what Windows sees; no figure means half in use.
      {R"({"totalBytes": 34359738368})", 34359738368, 17179869184, 50},
      {R"({"modules": [{"capacityBytes": 17179869184}, {"capacityBytes": 17179869184}],
           "availableBytes": 30000000000})",
       34359738368, 30000000000, 13},
  };
  for (const Case& c : cases) {
    TempMachine machine(json{{"memory", json::parse(c.memory)}});
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    ASSERT_TRUE(GlobalMemoryStatusEx(&status)) << c.memory;
    EXPECT_EQ(status.ullTotalPhys, c.total) << c.memory;
    EXPECT_EQ(status.ullAvailPhys, c.available) << c.memory;
    EXPECT_EQ(status.dwMemoryLoad, c.load) << c.memory;
    EXPECT_GE(status.ullTotalVirtual, status.ullAvailVirtual);
  }
}

TEST(MemoryStatusTest, ChecksTheLengthAndFallsBackToTheHost) {
  TempMachine machine;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status) - 8;
  SetLastError(0);
  EXPECT_FALSE(GlobalMemoryStatusEx(&status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(status.ullTotalPhys, 0u);

  status.dwLength = sizeof(status);
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  EXPECT_GT(status.ullTotalPhys, 0u);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
}

}  // namespace
