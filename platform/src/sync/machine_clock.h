// The machine clock: one clock per machine root that every time and every timed wait of every
// process of the machine follows. It is the host's clock plus the moves that tests and zhfhost
// make, kept in <root>/clock, a small file that each process maps. A move bumps a counter in
// that file that a watcher thread of every waiting process sleeps on (a futex), so waits end as
// soon as their deadline has been moved past, in whichever process the move was made.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "win32/types.h"

namespace plat::clock {

// The shared state of one machine's clock, as laid out in <root>/clock.
struct ClockState {
  uint32_t magic;
  uint32_t version;
  // Bumped after every move; the futex word that watchers sleep on.
  uint32_t moves;
  uint32_t reserved;
  // The sum of every advance, in nanoseconds: it moves the tick counters, the waits and the wall
  // clock alike, and only forward.
  int64_t advancedNs;
  // Settings of the wall clock alone (as setting a Windows clock leaves the tick count alone).
  int64_t wallShiftNs;
};

// The clock of the current machine root, or of the process when it has none. Never null; never
// unmapped, since a thread may still be reading it while the root changes.
ClockState* Current();

int64_t AdvancedNs(const ClockState* clock);
// Nanoseconds on the machine's tick clock: the host's monotonic clock plus every advance.
int64_t TickNs(const ClockState* clock);
inline int64_t TickNs() {
  return TickNs(Current());
}
// The machine's UTC time in FILETIME ticks (100 ns since 1601), before any process-local fix.
int64_t WallTicks(const ClockState* clock);

// Wakes every process's waits after a change of `clock`.
void AnnounceMove(ClockState* clock);

// Makes sure that this process learns of moves of `clock` made by any process: its watcher thread
// wakes the process's waits (plat::WakeWaiters) on each one.
void WatchMoves(ClockState* clock);

// A wait's end on the machine's tick clock. A timed wait of the layer holds one while it waits,
// which plat::WaitForTimedWaits counts.
class Deadline {
 public:
  // INFINITE never passes.
  explicit Deadline(DWORD milliseconds);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool forever() const { return forever_; }
  bool Passed() const;
  // Nanoseconds left on the machine's clock, at least 0; a large number when forever.
  int64_t LeftNs() const;
  // Where the deadline falls on the host's steady clock if the machine clock makes no further
  // move, but no further away than `cap`.
  std::chrono::steady_clock::time_point RealEnd(std::chrono::nanoseconds cap) const;
  // The same as an absolute CLOCK_MONOTONIC time.
  timespec RealEndMonotonic(std::chrono::nanoseconds cap) const;
  // Whole milliseconds left for poll(2), rounded up, at most `capMs`; -1 when forever.
  int PollMilliseconds(int capMs) const;

  ClockState* clock() const { return clock_; }

 private:
  ClockState* clock_;
  bool forever_;
  int64_t endNs_;
};

// Threads started through CreateThread, counted from their creation to the return of their routine,
// for plat::WaitForIdleThreads.
void CountLayerThread(int change);
// Called first on each such thread.
void MarkLayerThread();

// Held by a thread of CreateThread for as long as it sits in a wait of the layer. It counts as idle
// once it has looked at what it waits for after the last stir of `stirs` (a counter that whoever
// changes those objects bumps under the same lock as the look) and while `deadline` (null: none)
// has not passed: nothing but another thread, a message or the clock can then move it on.
class IdleWait {
 public:
  IdleWait(const Deadline* deadline, const std::atomic<uint64_t>* stirs);
  ~IdleWait();
  IdleWait(const IdleWait&) = delete;
  IdleWait& operator=(const IdleWait&) = delete;

  // With the wait's own lock held, after a look that found nothing to take, before it sleeps.
  void Looked();

  bool Idle() const;

 private:
  const Deadline* deadline_;
  const std::atomic<uint64_t>* stirs_;
  bool counted_;
  bool looked_ = false;
  uint64_t lookedAt_ = 0;
};

// Blocks the calling thread until the deadline passes on the machine clock (never when forever).
void SleepUntil(const Deadline& deadline);

// How long a wait that nothing can wake on a move (a lock, a poll) sleeps at most before it
// looks at the machine clock again.
constexpr std::chrono::milliseconds kUnwakeableSlice{20};

}  // namespace plat::clock
