/*
 * Records conversions between FILETIME and SYSTEMTIME in both directions, including values at and
 * beyond the limits. Each direction numbers its lines from 0 by position in its table, so
 * inserting a case renumbers those after it.
 */
#include "probe_output.h"

namespace reference {
namespace {

std::string Show(const SYSTEMTIME& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow=%u", t.wYear,
                t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
  return buffer;
}

}  // namespace

void TimeCases() {
  // Stamps count 100 ns units from 1601. The third is 2024-02-04 08:00:00.123, and the last is the
  // first value with the top bit set.
  const unsigned long long stamps[] = {0ull, 116444736000000000ull, 133515072001234567ull,
                                       0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull};
  int index = 0;
  for (unsigned long long stamp : stamps) {
    FILETIME file{static_cast<DWORD>(stamp), static_cast<DWORD>(stamp >> 32)};
    SYSTEMTIME system{};
    BOOL ok = FileTimeToSystemTime(&file, &system);
    Line("time.to-system." + Number(index++), Number(ok != FALSE) + ":" + (ok ? Show(system) : ""));
  }
  // The third field is the weekday, so the day of the month comes fourth.
  const SYSTEMTIME inputs[] = {
      {2024, 2, 0, 29, 23, 59, 59, 999},   {1601, 1, 0, 1, 0, 0, 0, 0},
      {2023, 2, 0, 29, 0, 0, 0, 0},        {2024, 13, 0, 1, 0, 0, 0, 0},
      {2024, 1, 3, 1, 24, 0, 0, 0},        {1600, 12, 0, 31, 0, 0, 0, 0},
      {30827, 12, 0, 31, 23, 59, 59, 999},
  };
  index = 0;
  for (const SYSTEMTIME& input : inputs) {
    FILETIME file{};
    SetLastError(0);
    BOOL ok = SystemTimeToFileTime(&input, &file);
    // Widen before shifting, since a 32-bit value cannot be shifted by 32.
    unsigned long long value =
        (static_cast<unsigned long long>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
    Line("time.to-file." + Number(index++),
         Number(ok != FALSE) + ":" + (ok ? Number(value) : "error=" + Number(GetLastError())));
  }
}

}  // namespace reference
