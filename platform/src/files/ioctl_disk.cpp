// DeviceIoControl for the disk devices of the machine: a handle that CreateFileW opened on
// <root>/devices/NAME is matched to the description's disk whose "deviceId" ends in NAME.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#include <memory>

#include <cstring>
#include <string>

#include "file_object.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "win32/ioctl.h"

namespace {

using nlohmann::json;

// The host path that the handle's descriptor stands for.
bool HandlePath(int fd, std::string* path) {
  char link[PATH_MAX];
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(proc.c_str(), link, sizeof(link) - 1);
  if (n <= 0)
    return false;
  link[n] = '\0';
  *path = link;
  return true;
}

// NAME of "<root>/devices/NAME", or empty for any other path.
std::wstring DeviceName(const std::string& path) {
  std::string root;
  if (!plat::FindMachineRoot(&root))
    return std::wstring();
  char resolved[PATH_MAX];
  if (realpath(root.c_str(), resolved) == nullptr)
    return std::wstring();
  const std::string devices = std::string(resolved) + "/devices/";
  if (path.compare(0, devices.size(), devices) != 0)
    return std::wstring();
  std::string name = path.substr(devices.size());
  if (name.empty() || name.find('/') != std::string::npos)
    return std::wstring();
  return plat::FromUtf8(name);
}

uint64_t Unsigned(const json& object, const char* name, uint64_t fallback) {
  auto it = object.find(name);
  return it != object.end() && it->is_number_unsigned() ? it->get<uint64_t>() : fallback;
}

const json* DiskNamed(const json& description, const std::wstring& device) {
  auto disks = description.find("disks");
  if (disks == description.end() || !disks->is_array())
    return nullptr;
  for (const json& disk : *disks) {
    auto id = disk.find("deviceId");
    if (!disk.is_object() || id == disk.end() || !id->is_string())
      continue;
    std::wstring deviceId = plat::FromUtf8(id->get_ref<const std::string&>());
    size_t slash = deviceId.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? deviceId : deviceId.substr(slash + 1);
    if (plat::EqualsNoCase(name, device))
      return &disk;
  }
  return nullptr;
}

bool GeometryOf(const json& disk, DISK_GEOMETRY* geometry) {
  std::memset(geometry, 0, sizeof(*geometry));
  geometry->MediaType = FixedMedia;
  auto given = disk.find("geometry");
  if (given != disk.end() && given->is_object()) {
    uint64_t cylinders = Unsigned(*given, "cylinders", 0);
    uint64_t tracks = Unsigned(*given, "tracksPerCylinder", 0);
    uint64_t sectors = Unsigned(*given, "sectorsPerTrack", 0);
    uint64_t bytes = Unsigned(*given, "bytesPerSector", 0);
    if (cylinders > INT64_MAX || tracks > 0xFFFFFFFFu || sectors > 0xFFFFFFFFu ||
        bytes > 0xFFFFFFFFu)
      return false;
    geometry->Cylinders.QuadPart = static_cast<int64_t>(cylinders);
    geometry->TracksPerCylinder = static_cast<DWORD>(tracks);
    geometry->SectorsPerTrack = static_cast<DWORD>(sectors);
    geometry->BytesPerSector = static_cast<DWORD>(bytes);
    return true;
  }
  uint64_t bytesPerSector = Unsigned(disk, "bytesPerSector", 512);
  if (bytesPerSector == 0 || bytesPerSector > 0xFFFFFFFFu)
    return false;
  geometry->TracksPerCylinder = 255;
  geometry->SectorsPerTrack = 63;
  geometry->BytesPerSector = static_cast<DWORD>(bytesPerSector);
  const uint64_t cylinderBytes = 255ull * 63ull * bytesPerSector;
  geometry->Cylinders.QuadPart =
      static_cast<int64_t>(Unsigned(disk, "sizeBytes", 0) / cylinderBytes);
  return true;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID, DWORD, LPVOID outBuffer,
                     DWORD outSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  try {
    if (bytesReturned != nullptr)
      *bytesReturned = 0;
    if (overlapped != nullptr)
      return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<plat::FileObject> file = plat::LookupFile(device);
    if (!file)
      return Fail(ERROR_INVALID_HANDLE);
    if (ioControlCode != IOCTL_DISK_GET_DRIVE_GEOMETRY)
      return Fail(ERROR_INVALID_FUNCTION);
    std::string path;
    if (!HandlePath(file->fd(), &path))
      return Fail(ERROR_INVALID_FUNCTION);
    std::wstring name = DeviceName(path);
    if (name.empty())
      return Fail(ERROR_INVALID_FUNCTION);
    const std::shared_ptr<const nlohmann::json> sharedDescription =
        plat::SharedMachineDescription();
    const nlohmann::json& description = *sharedDescription;
    const json* disk = DiskNamed(description, name);
    DISK_GEOMETRY geometry;
    if (disk == nullptr || !GeometryOf(*disk, &geometry))
      return Fail(ERROR_INVALID_FUNCTION);
    if (outBuffer == nullptr || outSize < sizeof(geometry))
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(outBuffer, &geometry, sizeof(geometry));
    if (bytesReturned != nullptr)
      *bytesReturned = sizeof(geometry);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}
