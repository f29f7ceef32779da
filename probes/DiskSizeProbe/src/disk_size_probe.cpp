// GetHardDiskCapacity(): the capacity of every disk that WMI lists, from the drive geometry that
// its storage driver reports, joined by "," into a block of 256 bytes that the library allocates
// (with malloc) for each call and the caller releases.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capacity_text.h"
#include "kovo/export.h"
#include "kvlog/deliverable_logger.h"
#include "probes/bounded_text.h"
#include "probes/probe_log.h"
#include "probes/wmi_property.h"

KVLOG_DELIVERABLE_SETTINGS(kvlog::ProbeLogSettings(L"DiskSizeProbe"));

namespace {

constexpr size_t kNameTextBytes = 100;
constexpr size_t kResultBytes = 256;
constexpr size_t kDevicePathChars = 50;

void GetHardDiskName(char (&names)[kNameTextBytes], int* count) {
  *count = 0;
  static const probes::WmiPropertyQuery query{"GetHardDiskName", L"SELECT * FROM Win32_DiskDrive",
                                              L"Name", true};
  probes::RunWmiPropertyProbe(query, names, sizeof(names), count);
}

// The disk-name text split at ","; a name cut off by the end of the text is the last one.
std::vector<std::string> SplitNames(const char* text, int count) {
  std::vector<std::string> rows;
  const char* at = text;
  for (int j = 0; j < count && *at != '\0'; ++j) {
    const char* end = std::strchr(at, ',');
    rows.emplace_back(at, end == nullptr ? std::strlen(at) : static_cast<size_t>(end - at));
    if (end == nullptr)
      break;
    at = end + 1;
  }
  return rows;
}

// Only names of the form \\.\PHYSICALDRIVE<digits> are opened: the probe asks device queries of
// what WMI names, and nothing else.
bool IsPhysicalDrivePath(const std::wstring& path) {
  const std::wstring prefix = L"\\\\.\\PHYSICALDRIVE";
  if (path.size() <= prefix.size() || _wcsnicmp(path.c_str(), prefix.c_str(), prefix.size()) != 0)
    return false;
  for (size_t i = prefix.size(); i < path.size(); ++i)
    if (path[i] < L'0' || path[i] > L'9')
      return false;
  return true;
}

uint64_t DiskCapacity(const std::string& row) {
  std::wstring path = probes::FromAnsi(row);
  if (path.size() >= kDevicePathChars)
    path.resize(kDevicePathChars - 1);
  HANDLE disk = INVALID_HANDLE_VALUE;
  if (IsPhysicalDrivePath(path))
    disk = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
  else
    SetLastError(ERROR_FILE_NOT_FOUND);
  if (disk == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "Could not open the disk. GetLastError() returned %u\n",
                 static_cast<unsigned>(GetLastError()));
    KV_PROBE_LOG("[DiskSizeProbe] Could not open the disk");
    return 0;
  }
  DISK_GEOMETRY geometry{};
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                            sizeof(geometry), &returned, nullptr);
  CloseHandle(disk);
  if (!ok)
    return 0;
  return static_cast<uint64_t>(geometry.Cylinders.QuadPart) * geometry.TracksPerCylinder *
         geometry.SectorsPerTrack * geometry.BytesPerSector;
}

char* HardDiskCapacity() {
  KV_PROBE_LOG("[DiskSizeProbe] GetHardDiskName Start");
  char names[kNameTextBytes] = {};
  int count = 0;
  GetHardDiskName(names, &count);
  auto* block = static_cast<char*>(std::calloc(kResultBytes, 1));
  if (block == nullptr || count == 0)
    return block;
  KV_PROBE_LOG("[DiskSizeProbe] cc Max Char Size = %d", static_cast<int>(kResultBytes));

  std::string joined;
  for (const std::string& row : SplitNames(names, count)) {
    std::string text = disksize::FormatCapacityText(static_cast<double>(DiskCapacity(row)));
    KV_PROBE_LOG("[DiskSizeProbe] cc Char Size = %d", static_cast<int>(text.size()));
    // Only whole capacities go in: one that would not fit the block ends the text.
    std::string piece = (joined.empty() ? "" : ",") + text;
    if (joined.size() + piece.size() < kResultBytes)
      joined += piece;
  }
  probes::AppendNarrow(block, kResultBytes, joined);
  KV_PROBE_LOG("[DiskSizeProbe] GetHardDiskName = %s", block);
  KV_PROBE_LOG("[DiskSizeProbe] GetHardDiskName End");
  return block;
}

}  // namespace

KOVO_EXPORT_C char* GetHardDiskCapacity() {
  try {
    return HardDiskCapacity();
  } catch (...) {
    return nullptr;
  }
}
