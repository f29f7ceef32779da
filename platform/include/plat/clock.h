// The machine clock. Every time that the layer answers (GetSystemTime, GetLocalTime,
// GetSystemTimeAsFileTime, GetTickCount(64), QueryPerformanceCounter, _time64) and the time-out of
// every wait and Sleep follow one clock per machine root: the host's clock, moved by
// AdvanceMachineClock and SetMachineLocalTime for every process of the machine at once. A timed
// wait whose deadline an advance passes ends at once as a time-out, so work that waits hours or
// days is checked in seconds.
//
// A process may also fix its own wall clock (FixLocalTime, or KOVO_FIXED_TIME="YYYY-MM-DD
// HH:MM:SS" in local time for a whole process tree): it then reads the fixed instant plus the
// machine's advances (since the fix; for KOVO_FIXED_TIME, since the machine's clock began), plus
// the time elapsed since the fix when `running` is true. Tick counts and waits are not fixed.
#pragma once

#include <cstdint>
#include <string_view>

#include "kovo/export.h"
#include "win32/types.h"

namespace plat {

KOVO_EXPORT void FixLocalTime(const SYSTEMTIME& localTime, bool running = false);
KOVO_EXPORT void ReleaseClock();

// Moves the machine's clock forward: wall time, tick counts and the deadlines of every waiting
// thread of every process of the machine.
KOVO_EXPORT void AdvanceMachineClock(uint64_t milliseconds);
// Sets the machine's wall clock to `localTime` for every process; tick counts and waits stay, as
// when a Windows clock is set. False for a time that is not valid.
KOVO_EXPORT bool SetMachineLocalTime(const SYSTEMTIME& localTime);
// The sum of the machine clock's advances so far, in milliseconds.
KOVO_EXPORT uint64_t MachineClockAdvance();

// For tests and tools that move the clock past a wait: blocks until at least `count` threads of
// this process are in timed waits (Sleep included), whose deadlines are then fixed on the machine
// clock, or until `realMilliseconds` of real time pass. True when they are.
KOVO_EXPORT bool WaitForTimedWaits(unsigned count, uint32_t realMilliseconds);

// For tools that move the clock: blocks until every thread of this process started through
// CreateThread sits in a wait of the layer (an object, a message queue, a Sleep) that has looked at
// what it waits for since it last changed and whose time the clock has not passed, or until
// `realMilliseconds` of real time pass. True when they do. A move made before then could land
// between a thread's reading of the clock and the start of its wait, which would then wait its
// whole time after the move, or while a thread that the last move woke is still at work.
KOVO_EXPORT bool WaitForIdleThreads(uint32_t realMilliseconds);

// A duration written as numbers with units, largest unit first: "10m", "7d1h", "1h30m", "45s",
// "250ms" (d, h, m, s, ms). False for anything else, or one too long to count.
KOVO_EXPORT bool ParseDuration(std::string_view text, uint64_t* milliseconds);

}  // namespace plat
