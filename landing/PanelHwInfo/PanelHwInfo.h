// The exports of PanelHwInfo.dll, as its callers declare them. Text results go into a buffer that
// the caller owns and zero-fills; no size is passed, so every text is written within the size that
// the only caller allocates (kCallerTextBufferSize bytes, terminator included).
#pragma once

#include <cstddef>
#include <cstdint>

namespace panel_hw_info {

inline constexpr size_t kCallerTextBufferSize = 100;
// There are no more drive letters than this; a caller of GetDiskUsage allocates this many
// entries, so a drive that appears between two calls cannot overflow its array.
inline constexpr int kMaxLogicalDrives = 26;

// One logical drive, as GetDiskUsage fills it.
struct DiskUsageEntry {
  char16_t name[12];  // "C://", UTF-16, zero-terminated, at most 10 characters
  double totalGB;
  double reserved;  // never written
  double usedPercent;
};
static_assert(sizeof(DiskUsageEntry) == 48);
static_assert(offsetof(DiskUsageEntry, totalGB) == 24);
static_assert(offsetof(DiskUsageEntry, usedPercent) == 40);

}  // namespace panel_hw_info

using GetTextFunction = void (*)(char* out);
using GetCountedTextFunction = int (*)(char* out);
using GetDiskUsageFunction = int (*)(panel_hw_info::DiskUsageEntry* entries);
using GetMemoryUsageFunction = int (*)(double* values);
using GetWordFunction = uint32_t (*)();
