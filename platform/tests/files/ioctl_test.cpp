/*
 * Checks how DeviceIoControl answers a geometry query for disks given in the machine's JSON
 * description. Each disk needs two things here: its entry in that description and a file under
 * devices, through which CreateFileW opens it. One disk gives only its size and the other its full
 * geometry.
 */
#include <gtest/gtest.h>

#include "temp_machine.h"
#include "win32.h"

namespace {

using nlohmann::json;

TEST(DeviceIoControlTest, DriveGeometryOfTheDescribedDisk) {
  // The first disk's cylinders are derived from its size: 255 * 63 * 512 is 8225280 bytes per
  // cylinder, and 1000204886016 divided by that, rounded down, is 121601. The second disk's
  // figures are passed on as given.
  plat::testing::TempMachine machine(json::parse(R"({"disks": [
      {"deviceId": "\\\\.\\PHYSICALDRIVE0", "sizeBytes": 1000204886016, "bytesPerSector": 512},
      {"deviceId": "\\\\.\\PHYSICALDRIVE1", "geometry": {"cylinders": 3, "tracksPerCylinder": 2,
       "sectorsPerTrack": 5, "bytesPerSector": 4096}}]})"));
  machine.WriteFile("devices/PHYSICALDRIVE0", "");
  machine.WriteFile("devices/PHYSICALDRIVE1", "");
  machine.WriteFile("devices/OTHER", "");
  struct Case {
    const wchar_t* path;
    int64_t cylinders;
    DWORD tracks, sectors, bytes;
  };
  // The lower-case path must still find the second disk.
  for (const Case& c : {Case{L"\\\\.\\PHYSICALDRIVE0", 121601, 255, 63, 512},
                        Case{L"\\\\.\\physicaldrive1", 3, 2, 5, 4096}}) {
    // The query needs no read or write access.
    HANDLE disk = CreateFileW(c.path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    DISK_GEOMETRY geometry{};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                                sizeof(geometry), &returned, nullptr));
    EXPECT_EQ(returned, sizeof(geometry));
    EXPECT_EQ(geometry.Cylinders.QuadPart, c.cylinders);
    EXPECT_EQ(geometry.TracksPerCylinder, c.tracks);
    EXPECT_EQ(geometry.SectorsPerTrack, c.sectors);
    EXPECT_EQ(geometry.BytesPerSector, c.bytes);
    // Eight bytes cannot hold a DISK_GEOMETRY, so the call must fail rather than fill in a part.
    BYTE small[8] = {};
    EXPECT_FALSE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, small,
                                 sizeof(small), &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The buffer is large enough here, so the refusal is due to the control code.
    EXPECT_FALSE(DeviceIoControl(disk, 0x2D1400, nullptr, 0, &geometry, sizeof(geometry), &returned,
                                 nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    CloseHandle(disk);
  }
  // A device without a disk of that name, and a plain file, answer nothing.
  HANDLE other = CreateFileW(L"\\\\.\\OTHER", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  DISK_GEOMETRY geometry{};
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(other, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                               sizeof(geometry), &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  CloseHandle(other);
  EXPECT_FALSE(DeviceIoControl(INVALID_HANDLE_VALUE, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0,
                               &geometry, sizeof(geometry), &returned, nullptr));
}

}  // namespace
