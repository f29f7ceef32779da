// Usage of every logical drive: its total size and how full it is.
#include <cstdio>
#include <string>

#include "HwInfoLog.h"
#include "PanelHwInfo.h"
#include "Rounding.h"
#include "kovo/export.h"
#include "win32.h"

namespace panel_hw_info {
namespace {

// Each drive string is a letter, a colon, a backslash and a zero; with the final zero all 26
// drives take 105 characters.
constexpr DWORD kDriveStringsCapacity = kMaxLogicalDrives * 4 + 1;
constexpr size_t kSummaryCapacity = 259;
// Ten characters and the terminator take 11 of the 12 units in DiskUsageEntry::name.
constexpr size_t kNameCapacity = 10;
constexpr double kBytesPerGB = 1024.0 * 1024.0 * 1024.0;

// The null result tells FillEntry to leave out the log line for the kind; the entry itself is
// still filled.
const char* DriveKind(UINT type) {
  switch (type) {
    case DRIVE_UNKNOWN:
      return "Unknown Device";
    case DRIVE_REMOVABLE:
      return "Removable Disk";
    case DRIVE_FIXED:
      return "Hard Disk";
    case DRIVE_REMOTE:
      return "Network Disk";
    case DRIVE_CDROM:
      return "CD-ROM";
    case DRIVE_RAMDISK:
      return "Virtual RAM Disk";
    default:
      return nullptr;  // no root folder
  }
}

void WriteName(DiskUsageEntry* entry, const std::wstring& root) {
  size_t length = root.size() < kNameCapacity ? root.size() : kNameCapacity;
  for (size_t i = 0; i < length; ++i)
    entry->name[i] = static_cast<char16_t>(root[i]);
  entry->name[length] = 0;
}

void FillEntry(wchar_t letter, const wchar_t* driveString, DiskUsageEntry* entry,
               std::string* summary) {
  // This forward-slash form goes to the free-space query, the entry's name and the log, while the
  // drive-type query takes the system's own string.
  std::wstring root{letter, L':', L'/', L'/'};
  if (const char* kind = DriveKind(GetDriveTypeW(driveString)))
    Log("%c %s", static_cast<char>(letter), kind);

  ULARGE_INTEGER freeToCaller{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER totalFree{};
  double totalGB = 0;
  double usedPercent = 0;
  // When the query fails, for example on an empty card reader, both figures stay 0 and the entry
  // is still written, so the returned count matches the filled entries.
  if (GetDiskFreeSpaceExW(root.c_str(), &freeToCaller, &total, &totalFree)) {
    Log("%c FreeBytesAvailable = %I64u, TotalNumberOfBytes = %I64u", static_cast<char>(letter),
        freeToCaller.QuadPart, total.QuadPart);
    // A drive that reports no size is as empty as one that cannot be read.
    if (total.QuadPart != 0) {
      totalGB = RoundToOneDecimal(static_cast<double>(total.QuadPart) / kBytesPerGB);
      // Space counts as used when the caller cannot have it, so a per-user quota raises the
      // figure. With 500 GB in total and 125 GB available, (1 - 0.25) * 100 gives 75.0.
      usedPercent = RoundToOneDecimal(
          (1.0 - static_cast<double>(freeToCaller.QuadPart) / static_cast<double>(total.QuadPart)) *
          100.0);
    }
  }
  WriteName(entry, root);
  entry->totalGB = totalGB;
  entry->usedPercent = usedPercent;
  Log("%c Diskname = %ls", static_cast<char>(letter), root.c_str());
  Log("%c Percent = %.1lf%%", static_cast<char>(letter), usedPercent);
  Log("%c Capacity = %.1lfGB", static_cast<char>(letter), totalGB);

  char part[64] = {};
  sprintf_s(part, sizeof(part), "%c,%.1lf,%.1lf,", static_cast<char>(letter), totalGB, usedPercent);
  std::string piece(part);
  // A piece that would pass the limit is left out whole. The summary serves the log alone, so the
  // entries are unaffected.
  if (summary->size() + piece.size() <= kSummaryCapacity)
    summary->append(piece);
  Log("DiskUsageInfo = %s \n", part);
}

int getDiskUsageInfo(DiskUsageEntry* entries) {
  wchar_t drives[kDriveStringsCapacity] = {};
  DWORD length = GetLogicalDriveStringsW(kDriveStringsCapacity, drives);
  // A length beyond the buffer is the size it would need: nothing was written.
  bool failed = length == 0 || length >= kDriveStringsCapacity;
  // The returned length leaves out the final zero: drives C and D give 8 characters, and 8 / 4 =
  // 2.
  int count = failed ? 0 : static_cast<int>(length / 4);
  // A null array asks for the count alone, so a caller can learn the number of drives before it
  // passes an array.
  if (entries == nullptr)
    return count;
  if (failed) {
    // The error code is fetched before any printing, since later calls may replace it.
    DWORD error = GetLastError();
    std::printf("GetLogicalDriveStrings() is failed lor!!! Error code: %d\n",
                static_cast<int>(error));
    std::fflush(stdout);
    Log("getDiskUsageInfo = %s", "Null");
    return 0;
  }
  Log("GetLogicalDriveStrings() return value: %d, Error (if any): %d", static_cast<int>(length),
      static_cast<int>(GetLastError()));
  Log("The logical drives of this machine are: \n");
  std::string summary;
  for (int i = 0; i < count; ++i) {
    // The fixed stride of four characters leads straight to drive i: the second string starts at
    // index 4.
    const wchar_t* driveString = drives + i * 4;
    FillEntry(driveString[0], driveString, &entries[i], &summary);
  }
  Log("getDiskUsageInfo = %s", summary.c_str());
  return count;
}

}  // namespace
}  // namespace panel_hw_info

KOVO_EXPORT_C int GetDiskUsage(panel_hw_info::DiskUsageEntry* entries) {
  int count = panel_hw_info::getDiskUsageInfo(entries);
  panel_hw_info::Log("GetDiskUsage = %d", count);
  return count;
}
