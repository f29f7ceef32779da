// Wall-clock time on the machine clock, its Windows forms (SYSTEMTIME, FILETIME: 100 ns since
// 1601-01-01 UTC) and a process's fixed clock; the tick and performance counters; Sleep.
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "machine_clock.h"
#include "plat/clock.h"
#include "win32/sync.h"
#include "win32/time.h"

namespace {

constexpr int64_t kTicksPerMillisecond = 10'000;
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
// 1970-01-01 in FILETIME ticks.
constexpr int64_t kUnixEpochTicks = 116'444'736'000'000'000;
// Must agree with kUnixEpochTicks: 134,774 days of 864,000,000,000 ticks are
// 116,444,736,000,000,000 ticks.
constexpr int64_t kDaysFrom1601To1970 = 134'774;
// An advance longer than this (about 292 years in nanoseconds) cannot be counted.
constexpr uint64_t kMaxAdvanceMs = 9'000'000'000'000ull;
// The largest FILETIME that Windows converts to a SYSTEMTIME.
constexpr uint64_t kMaxTicks = 0x7FFFFFFFFFFFFFFFull;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end of its year.
  year -= month <= 2 ? 1 : 0;
  // An era is 400 years, or 146,097 days. The adjustment makes the division round down for
  // negative years too, which keeps yearOfEra within 0 to 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March, 31
  // for April, 61 for May, 306 for January.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719,468 is the day number of 1970-01-01 counted from 0000-03-01. That date gives era 4,
  // yearOfEra 369, dayOfYear 306 and dayOfEra 135,080; 584,388 + 135,080 - 719,468 is 0.
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras; the two must
// use the same offsets for a date to survive the round trip.
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, 146,096, the sum is
  // 146,096 - 100 + 4 - 1 = 145,999, which gives year 399; a plain division would give 400.
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Undoes the month formula of DaysFromCivil: day 305 gives 9, which is December, and day 306
  // gives 10, which is January of the next calendar year.
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  *month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

// The month must be 1 to 12, as it indexes the table. 1900 has a February of 28 days, 2000 one of
// 29.
unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool TicksFromSystemTime(const SYSTEMTIME& time, uint64_t* ticks) {
  // The month is checked before DaysInMonth uses it as an index. wDayOfWeek is ignored. The year
  // limit keeps every accepted time below kMaxTicks, so the sum below cannot overflow. On failure
  // *ticks is left as it was.
  if (time.wYear < 1601 || time.wYear > 30827 || time.wMonth < 1 || time.wMonth > 12 ||
      time.wDay < 1 || time.wDay > DaysInMonth(time.wYear, time.wMonth) || time.wHour > 23 ||
      time.wMinute > 59 || time.wSecond > 59 || time.wMilliseconds > 999) {
    return false;
  }
  const int64_t days = DaysFromCivil(time.wYear, time.wMonth, time.wDay) + kDaysFrom1601To1970;
  *ticks = static_cast<uint64_t>(days * kTicksPerDay +
                                 ((time.wHour * 60 + time.wMinute) * 60 + time.wSecond) *
                                     kTicksPerSecond +
                                 time.wMilliseconds * kTicksPerMillisecond);
  return true;
}

// Expects at most kMaxTicks, so that the year fits its WORD; callers clamp or check first.
void SystemTimeFromTicks(uint64_t ticks, SYSTEMTIME* time) {
  const auto days = static_cast<int64_t>(ticks / kTicksPerDay);
  const auto ticksOfDay = static_cast<int64_t>(ticks % kTicksPerDay);
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days - kDaysFrom1601To1970, &year, &month, &day);
  const int64_t seconds = ticksOfDay / kTicksPerSecond;
  time->wYear = static_cast<WORD>(year);
  time->wMonth = static_cast<WORD>(month);
  time->wDay = static_cast<WORD>(day);
  // 1601-01-01 was a Monday; Sunday is 0.
  time->wDayOfWeek = static_cast<WORD>((days + 1) % 7);
  time->wHour = static_cast<WORD>(seconds / 3600);
  time->wMinute = static_cast<WORD>(seconds / 60 % 60);
  time->wSecond = static_cast<WORD>(seconds % 60);
  // Ticks below a millisecond are dropped, so converting back can give up to 9,999 ticks less.
  time->wMilliseconds = static_cast<WORD>(ticksOfDay % kTicksPerSecond / kTicksPerMillisecond);
}

uint64_t TicksOf(const FILETIME& time) {
  // The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
  return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

void SetFileTime(uint64_t ticks, FILETIME* time) {
  time->dwLowDateTime = static_cast<DWORD>(ticks);
  time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

// Rounds towards minus infinity for a positive divisor, where C++ division rounds towards zero: -1
// by 10,000,000 gives -1, not 0. Without this, instants just before 1970 would land in the wrong
// second.
int64_t FloorDivide(int64_t value, int64_t divisor) {
  int64_t quotient = value / divisor;
  return value % divisor < 0 ? quotient - 1 : quotient;
}

// The host's offset of local time from UTC, in ticks, at the instant `utcTicks`.
int64_t LocalOffsetAt(int64_t utcTicks) {
  const auto seconds =
      static_cast<time_t>(FloorDivide(utcTicks - kUnixEpochTicks, kTicksPerSecond));
  tm local{};
  // When the host cannot convert the instant, local time is taken to be UTC.
  if (localtime_r(&seconds, &local) == nullptr)
    return 0;
  // tm_gmtoff is in seconds east of UTC and includes daylight saving, so local time is UTC plus
  // this value; two hours east gives 72,000,000,000 ticks.
  return static_cast<int64_t>(local.tm_gmtoff) * kTicksPerSecond;
}

// The UTC instant of a local time, by the host's time-zone rules for that day.
int64_t UtcFromLocalTicks(int64_t localTicks) {
  SYSTEMTIME fields{};
  SystemTimeFromTicks(static_cast<uint64_t>(localTicks), &fields);
  tm local{};
  local.tm_year = fields.wYear - 1900;
  local.tm_mon = fields.wMonth - 1;
  local.tm_mday = fields.wDay;
  local.tm_hour = fields.wHour;
  local.tm_min = fields.wMinute;
  local.tm_sec = fields.wSecond;
  // A negative value makes mktime work out for itself whether daylight saving applies on that
  // date.
  local.tm_isdst = -1;
  const time_t seconds = mktime(&local);
  // tm holds whole seconds only, so the fraction of the second is carried over from the input.
  return static_cast<int64_t>(seconds) * kTicksPerSecond + kUnixEpochTicks +
         localTicks % kTicksPerSecond;
}

// A process's own fixed wall clock. It still follows the machine's advances, counted from
// `advancedAtFix` on the clock `machine` (null: the current machine's, from its beginning).
struct FixedClock {
  // Guards every field below, so that a reader never combines the values of two different fixes.
  std::mutex mutex;
  bool fixed = false;
  // When set, real elapsed time since fixedAt is added as well; otherwise the clock moves only
  // with the machine's advances.
  bool running = false;
  int64_t fixedUtcTicks = 0;
  plat::clock::ClockState* machine = nullptr;
  int64_t advancedAtFix = 0;
  std::chrono::steady_clock::time_point fixedAt;

  void Fix(int64_t utcTicks, bool run, plat::clock::ClockState* clock) {
    std::lock_guard lock(mutex);
    fixed = true;
    running = run;
    fixedUtcTicks = utcTicks;
    machine = clock;
    // Advances made before the fix must not count: with 5 s advanced before and 2 s after, the
    // clock moves 2 s. With a null clock the base is 0, so all 7 s count.
    advancedAtFix = clock != nullptr ? plat::clock::AdvancedNs(clock) : 0;
    fixedAt = std::chrono::steady_clock::now();
  }
};

// "YYYY-MM-DD HH:MM:SS", exactly.
bool ParseFixedTime(const char* text, SYSTEMTIME* time) {
  // A 'd' stands for any digit; every other character must match literally. The length is compared
  // first, so the loop and the fixed offsets below stay inside the text.
  static const char kPattern[] = "dddd-dd-dd dd:dd:dd";
  if (std::strlen(text) != sizeof(kPattern) - 1)
    return false;
  for (size_t i = 0; kPattern[i] != '\0'; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i])
      return false;
  }
  auto number = [text](size_t at, size_t length) {
    WORD value = 0;
    for (size_t i = at; i < at + length; ++i)
      value = static_cast<WORD>(value * 10 + (text[i] - '0'));
    return value;
  };
  *time = SYSTEMTIME{number(0, 4),  number(5, 2),  0, number(8, 2), number(11, 2),
                     number(14, 2), number(17, 2), 0};
  // Only the form has been checked: "2024-13-45 99:00:00" passes here and is turned down by
  // TicksFromSystemTime.
  return true;
}

// Works on the clock it is given and must not call TheFixedClock, whose static initialiser is
// still running at this point.
void FixFromEnvironment(FixedClock* clock) {
  const char* text = std::getenv("KOVO_FIXED_TIME");
  if (text == nullptr || *text == '\0')
    return;
  SYSTEMTIME local{};
  uint64_t localTicks = 0;
  if (!ParseFixedTime(text, &local) || !TicksFromSystemTime(local, &localTicks)) {
    std::fprintf(stderr,
                 "KOVO_FIXED_TIME=\"%s\" is not a time of the form YYYY-MM-DD HH:MM:SS; "
                 "the clock runs as the host's\n",
                 text);
    return;
  }
  // The clock stands still and names no machine, so NowUtcTicks follows whichever one is current
  // at each read.
  clock->Fix(UtcFromLocalTicks(static_cast<int64_t>(localTicks)), false, nullptr);
}

// Never destroyed: threads may read the clock while the process exits.
FixedClock& TheFixedClock() {
  // The environment is read once, on first use. FixLocalTime and ReleaseClock also come through
  // here, so their changes are made after it and override it.
  static FixedClock* clock = [] {
    auto* created = new FixedClock;
    FixFromEnvironment(created);
    return created;
  }();
  return *clock;
}

int64_t NowUtcTicks() {
  plat::clock::ClockState* machine = plat::clock::Current();
  FixedClock& fixedClock = TheFixedClock();
  std::lock_guard lock(fixedClock.mutex);
  if (!fixedClock.fixed)
    return plat::clock::WallTicks(machine);
  plat::clock::ClockState* followed = fixedClock.machine != nullptr ? fixedClock.machine : machine;
  // Nanoseconds become ticks by dividing by 100: an advance of 3,000 ms adds 30,000,000 ticks.
  int64_t ticks = fixedClock.fixedUtcTicks +
                  (plat::clock::AdvancedNs(followed) - fixedClock.advancedAtFix) / 100;
  if (fixedClock.running) {
    // The steady clock is used so that a change of the host's wall time does not move a fixed
    // clock.
    ticks += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                  fixedClock.fixedAt)
                 .count() /
             100;
  }
  return ticks;
}

// Times before 1601 or past the last convertible instant, as a fixed clock or a far time zone
// can give, are held at the ends of the range.
uint64_t Clamped(int64_t ticks) {
  // The sign is tested before the cast, which would turn a negative value into a huge one.
  return ticks < 0                                  ? 0
         : static_cast<uint64_t>(ticks) > kMaxTicks ? kMaxTicks
                                                    : static_cast<uint64_t>(ticks);
}

BOOL FailInvalidParameter() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace

namespace plat {

void FixLocalTime(const SYSTEMTIME& localTime, bool running) {
  uint64_t localTicks = 0;
  if (!TicksFromSystemTime(localTime, &localTicks)) {
    std::fprintf(stderr, "FixLocalTime: %04u-%02u-%02u %02u:%02u:%02u.%03u is not a valid time\n",
                 localTime.wYear, localTime.wMonth, localTime.wDay, localTime.wHour,
                 localTime.wMinute, localTime.wSecond, localTime.wMilliseconds);
    // A clock fixed earlier stays in force.
    return;
  }
  // Ties the fix to the machine current now, so only that machine's later advances move it.
  TheFixedClock().Fix(UtcFromLocalTicks(static_cast<int64_t>(localTicks)), running,
                      clock::Current());
}

void ReleaseClock() {
  FixedClock& fixedClock = TheFixedClock();
  std::lock_guard lock(fixedClock.mutex);
  // The remaining fields keep old values, which are not read until Fix sets them all again.
  fixedClock.fixed = false;
  fixedClock.running = false;
}

void AdvanceMachineClock(uint64_t milliseconds) {
  clock::ClockState* machine = clock::Current();
  // Limited before multiplying: 9,000,000,000,000 ms become 9 * 10^18 ns, just under the int64_t
  // maximum of about 9.22 * 10^18.
  const auto ns = static_cast<int64_t>(std::min<uint64_t>(milliseconds, kMaxAdvanceMs)) * 1'000'000;
  std::atomic_ref<int64_t>(machine->advancedNs).fetch_add(ns);
  // Announced after the counter has changed, so that whoever reacts reads the new value.
  clock::AnnounceMove(machine);
}

bool SetMachineLocalTime(const SYSTEMTIME& localTime) {
  uint64_t localTicks = 0;
  if (!TicksFromSystemTime(localTime, &localTicks))
    return false;
  clock::ClockState* machine = clock::Current();
  const int64_t target = UtcFromLocalTicks(static_cast<int64_t>(localTicks));
  // The difference from what the wall clock reads now, hence added to the shift rather than stored
  // over it. From 12:00 to 12:30 it is 18,000,000,000 ticks, or 1,800,000,000,000 ns.
  const int64_t shiftTicks = target - clock::WallTicks(machine);
  std::atomic_ref<int64_t>(machine->wallShiftNs).fetch_add(shiftTicks * 100);
  clock::AnnounceMove(machine);
  return true;
}

uint64_t MachineClockAdvance() {
  return static_cast<uint64_t>(clock::AdvancedNs(clock::Current()) / 1'000'000);
}

}  // namespace plat

void GetSystemTime(LPSYSTEMTIME time) {
  if (time != nullptr)
    SystemTimeFromTicks(Clamped(NowUtcTicks()), time);
}

void GetLocalTime(LPSYSTEMTIME time) {
  if (time == nullptr)
    return;
  // One reading serves both the time and its offset; two could fall on either side of a daylight
  // saving change.
  const int64_t utc = NowUtcTicks();
  // Clamped after the offset is added, since a zone west of UTC can push a time near 1601 below
  // zero.
  SystemTimeFromTicks(Clamped(utc + LocalOffsetAt(utc)), time);
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
  if (time != nullptr)
    SetFileTime(Clamped(NowUtcTicks()), time);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  if (fileTime == nullptr || systemTime == nullptr)
    return FailInvalidParameter();
  const uint64_t ticks = TicksOf(*fileTime);
  if (ticks > kMaxTicks)
    return FailInvalidParameter();
  SystemTimeFromTicks(ticks, systemTime);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
  uint64_t ticks = 0;
  // The null tests come first because TicksFromSystemTime reads through the pointer. *fileTime is
  // written only on success.
  if (systemTime == nullptr || fileTime == nullptr || !TicksFromSystemTime(*systemTime, &ticks)) {
    return FailInvalidParameter();
  }
  SetFileTime(ticks, fileTime);
  return TRUE;
}

// As on Windows, both directions use the offset in force now, not the one of the converted
// instant.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
  if (fileTime == nullptr || localFileTime == nullptr)
    return FailInvalidParameter();
  const auto ticks = static_cast<int64_t>(TicksOf(*fileTime));
  const int64_t local = ticks + LocalOffsetAt(NowUtcTicks());
  // A FILETIME with its top bit set is negative here and refused, as is a result before 1601.
  if (ticks < 0 || local < 0)
    return FailInvalidParameter();
  SetFileTime(static_cast<uint64_t>(local), localFileTime);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
  if (localFileTime == nullptr || fileTime == nullptr)
    return FailInvalidParameter();
  const auto ticks = static_cast<int64_t>(TicksOf(*localFileTime));
  // Subtracts what FileTimeToLocalFileTime adds, so a round trip is exact as long as the offset in
  // force does not change between the calls.
  const int64_t utc = ticks - LocalOffsetAt(NowUtcTicks());
  if (ticks < 0 || utc < 0)
    return FailInvalidParameter();
  SetFileTime(static_cast<uint64_t>(utc), fileTime);
  return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  // Both pointers must be valid. The joined 64-bit values are compared unsigned, so a time with
  // its top bit set sorts last.
  const uint64_t left = TicksOf(*a);
  const uint64_t right = TicksOf(*b);
  return left < right ? -1 : left > right ? 1 : 0;
}

void Sleep(DWORD milliseconds) {
  // Zero only offers the processor to other threads; no deadline is made.
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  plat::clock::SleepUntil(plat::clock::Deadline(milliseconds));
}

ULONGLONG GetTickCount64() {
  return static_cast<ULONGLONG>(plat::clock::TickNs() / 1'000'000);
}

DWORD GetTickCount() {
  // Keeps the low 32 bits, so the count returns to 0 after 4,294,967,296 ms, about 49.7 days.
  // Unsigned subtraction of two readings still gives the right interval across one wrap.
  return static_cast<DWORD>(GetTickCount64());
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr)
    return FailInvalidParameter();
  count->QuadPart = plat::clock::TickNs();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr)
    return FailInvalidParameter();
  // Must match the unit of QueryPerformanceCounter, which counts nanoseconds: a difference of
  // 1,000,000 is 1 ms.
  frequency->QuadPart = 1'000'000'000;
  return TRUE;
}

__time64_t _time64(__time64_t* destination) {
  // Follows a fixed clock like the other wall-clock calls. Rounding down makes half a second
  // before 1970 come out as -1 rather than 0.
  const __time64_t seconds = FloorDivide(NowUtcTicks() - kUnixEpochTicks, kTicksPerSecond);
  if (destination != nullptr)
    *destination = seconds;
  return seconds;
}
