// Physical memory: total and available in GB, and the load in percent.
#include "HwInfoLog.h"
#include "Rounding.h"
#include "kovo/export.h"
#include "win32.h"

namespace panel_hw_info {
namespace {

constexpr double kBytesPerGB = 1024.0 * 1024.0 * 1024.0;

MEMORYSTATUSEX ReadMemoryStatus() {
  MEMORYSTATUSEX status{};
  // The system call fails unless the structure's size is set beforehand. On failure the status is
  // cleared again, so callers see zeros.
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) {
    status = MEMORYSTATUSEX{};
    status.dwLength = sizeof(status);
  }
  return status;
}

}  // namespace
}  // namespace panel_hw_info

KOVO_EXPORT_C int GetMemoryUsage(double* values) {
  using namespace panel_hw_info;
  if (values != nullptr) {
    // The three figures come from three separate readings, so they may differ by what changed in
    // between.
    DWORD load = ReadMemoryStatus().dwMemoryLoad;
    DWORDLONG total = ReadMemoryStatus().ullTotalPhys;
    DWORDLONG available = ReadMemoryStatus().ullAvailPhys;
    values[2] = RoundToOneDecimal(static_cast<double>(load));
    // For example, 17,000,000,000 bytes are 15.83 GB in units of 1024^3 and are stored as 15.8.
    values[0] = RoundToOneDecimal(static_cast<double>(total) / kBytesPerGB);
    values[1] = RoundToOneDecimal(static_cast<double>(available) / kBytesPerGB);
    Log("Memory Usage Percent = %.1lf%%", values[2]);
    Log("Memory Capacity = %.1lfGB", values[0]);
    Log("Memory Available = %.1lfGB", values[1]);
  }
  // The result is 1 even for a null array or a failed reading, so it does not tell success.
  Log("GetMemoryUsage = %d", 1);
  return 1;
}
