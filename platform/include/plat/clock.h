// A wall clock that tests set. While it is fixed, GetLocalTime, GetSystemTime and
// GetSystemTimeAsFileTime answer the fixed instant (plus the time elapsed since it was fixed when
// `running` is true). KOVO_FIXED_TIME="YYYY-MM-DD HH:MM:SS" (local time) fixes it for a whole
// process tree.
#pragma once

#include "kovo/export.h"
#include "win32/types.h"

namespace plat {

KOVO_EXPORT void FixLocalTime(const SYSTEMTIME& localTime, bool running = false);
KOVO_EXPORT void ReleaseClock();

}  // namespace plat
