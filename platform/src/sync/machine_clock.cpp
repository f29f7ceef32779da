#include "machine_clock.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handle_table.h"
#include "plat/clock.h"
#include "plat/machine.h"

namespace plat::clock {
namespace {

constexpr uint32_t kClockMagic = 0x4B43564B;  // "KVCK"
constexpr uint32_t kClockVersion = 1;
constexpr size_t kClockFileSize = 4096;
// 1970-01-01 in FILETIME ticks.
constexpr int64_t kUnixEpochTicks = 116'444'736'000'000'000;

static_assert(sizeof(ClockState) <= kClockFileSize);

int64_t HostNs(clockid_t which) {
  timespec now{};
  clock_gettime(which, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

template <typename T>
std::atomic_ref<T> Shared(T& field) {
  return std::atomic_ref<T>(field);
}

// Only the futex's shared form works on a file mapping seen by several processes.
void FutexWait(uint32_t* word, uint32_t expected, const timespec* timeout) {
  syscall(SYS_futex, word, FUTEX_WAIT, expected, timeout, nullptr, 0);
}

void FutexWakeAll(uint32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// The clock of a process without a machine root, and of one whose clock file cannot be used.
ClockState* ProcessClock() {
  static auto* clock = new ClockState{kClockMagic, kClockVersion, 0, 0, 0, 0};
  return clock;
}

// Maps <root>/clock, making it when it is missing. A new file is all zeros, which is the host's
// clock with no move: any number of processes may make it at once.
ClockState* MapClockFile(const std::string& root, std::string* problem) {
  const std::string path = root + "/clock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *problem = path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat status {};
  void* mapping = MAP_FAILED;
  if (fstat(fd, &status) != 0) {
    *problem = path + ": " + std::strerror(errno);
  } else if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    *problem = path + ": not a file of this user";
  } else if (static_cast<size_t>(status.st_size) < kClockFileSize &&
             ftruncate(fd, kClockFileSize) != 0) {
    *problem = path + ": " + std::strerror(errno);
  } else {
    mapping = mmap(nullptr, kClockFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED)
      *problem = path + ": " + std::strerror(errno);
  }
  close(fd);
  if (mapping == MAP_FAILED)
    return nullptr;
  auto* clock = static_cast<ClockState*>(mapping);
  uint32_t magic = 0;
  if (Shared(clock->magic).compare_exchange_strong(magic, kClockMagic))
    Shared(clock->version).store(kClockVersion);
  // A maker that has set the magic but not yet the version leaves a zero there for a moment.
  const uint32_t version = Shared(clock->version).load();
  if (Shared(clock->magic).load() != kClockMagic || (version != kClockVersion && version != 0)) {
    munmap(mapping, kClockFileSize);
    *problem = path + ": not a clock file of this version";
    return nullptr;
  }
  return clock;
}

struct ClockTable {
  std::mutex mutex;
  std::map<std::string, ClockState*> byRoot;
};

// Never destroyed: clocks are read until the process's last moment.
ClockTable& Table() {
  static auto* table = new ClockTable;
  return *table;
}

ClockState* ClockOfRoot(const std::string& root) {
  ClockTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto found = table.byRoot.find(root);
  if (found != table.byRoot.end())
    return found->second;
  std::string problem;
  ClockState* clock = MapClockFile(root, &problem);
  if (clock == nullptr) {
    // Said once per root: this process's times and waits will not follow the other processes'.
    std::fprintf(stderr, "kovo: machine clock %s; this process keeps a clock of its own\n",
                 problem.c_str());
    clock = ProcessClock();
  }
  table.byRoot.emplace(root, clock);
  return clock;
}

std::atomic<ClockState*> gWatched{nullptr};

// The timed waits in progress in this process, and whether the watcher runs: it runs only while
// there are any, so that a process without waits keeps no thread of the layer's.
struct TimedWaits {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned count = 0;
  bool watcherRuns = false;
  // Threads of CreateThread that are alive, and the waits that such threads are in.
  unsigned layerThreads = 0;
  std::vector<const IdleWait*> idleWaits;
  // Callers of plat::WaitForIdleThreads; nobody is told of looks while there are none.
  unsigned idleWatchers = 0;
};

thread_local bool tLayerThread = false;

// With the mutex held.
void TellIdleWatchers(TimedWaits& waits) {
  if (waits.idleWatchers != 0)
    waits.changed.notify_all();
}

TimedWaits& Waits() {
  static auto* waits = new TimedWaits;
  return *waits;
}

void CountTimedWait(int change) {
  TimedWaits& waits = Waits();
  std::lock_guard lock(waits.mutex);
  waits.count += change;
  waits.changed.notify_all();
  if (waits.count == 0 && waits.watcherRuns) {
    // Lets the watcher see that it can end. Watchers of other processes wake for nothing and
    // sleep again.
    if (ClockState* watched = gWatched.load())
      FutexWakeAll(&watched->moves);
  }
}

// Sleeps on the watched clock's move counter and wakes the process's waits after every move, so
// that each of them looks at the clock again. The bounded sleep only matters when the end of the
// last wait slipped in just before it.
void WatchLoop() {
  constexpr timespec kLongest{1, 0};
  ClockState* lastClock = nullptr;
  uint32_t lastMoves = 0;
  for (;;) {
    {
      TimedWaits& waits = Waits();
      std::lock_guard lock(waits.mutex);
      if (waits.count == 0) {
        waits.watcherRuns = false;
        return;
      }
    }
    ClockState* clock = gWatched.load();
    const uint32_t moves = Shared(clock->moves).load();
    if (clock != lastClock || moves != lastMoves) {
      lastClock = clock;
      lastMoves = moves;
      WakeWaiters();
    }
    if (gWatched.load() != clock)
      continue;
    FutexWait(&clock->moves, moves, &kLongest);
  }
}

}  // namespace

ClockState* Current() {
  std::string root;
  if (!FindMachineRoot(&root))
    return ProcessClock();
  // Not a thread_local: a thread's first use of one with a destructor takes the loader's lock,
  // which a module's unloading holds while it waits for its threads to end.
  static auto* lastRoot = new std::string;
  static ClockState* lastClock = nullptr;
  static auto* lastLock = new std::mutex;
  {
    std::lock_guard lock(*lastLock);
    if (lastClock != nullptr && *lastRoot == root)
      return lastClock;
  }
  ClockState* clock = ClockOfRoot(root);
  std::lock_guard lock(*lastLock);
  *lastRoot = std::move(root);
  lastClock = clock;
  return clock;
}

int64_t AdvancedNs(const ClockState* clock) {
  return Shared(const_cast<ClockState*>(clock)->advancedNs).load();
}

int64_t TickNs(const ClockState* clock) {
  return HostNs(CLOCK_MONOTONIC) + AdvancedNs(clock);
}

int64_t WallTicks(const ClockState* clock) {
  const int64_t shift =
      AdvancedNs(clock) + Shared(const_cast<ClockState*>(clock)->wallShiftNs).load();
  return (HostNs(CLOCK_REALTIME) + shift) / 100 + kUnixEpochTicks;
}

void AnnounceMove(ClockState* clock) {
  Shared(clock->moves).fetch_add(1);
  FutexWakeAll(&clock->moves);
  // This process's waits on another root's clock are not watched by the watcher: wake them too.
  WakeWaiters();
}

void WatchMoves(ClockState* clock) {
  ClockState* previous = gWatched.exchange(clock);
  if (previous != nullptr && previous != clock) {
    // Moves the watcher off the clock it may be sleeping on. Other processes' watchers of that
    // clock wake too and look again at their waits.
    Shared(previous->moves).fetch_add(1);
    FutexWakeAll(&previous->moves);
  }
  TimedWaits& waits = Waits();
  std::lock_guard lock(waits.mutex);
  if (!waits.watcherRuns) {
    waits.watcherRuns = true;
    std::thread(WatchLoop).detach();
  }
}

Deadline::Deadline(DWORD milliseconds)
    : clock_(Current()),
      forever_(milliseconds == INFINITE),
      endNs_(forever_ ? 0 : TickNs(clock_) + static_cast<int64_t>(milliseconds) * 1'000'000) {
  if (!forever_)
    CountTimedWait(1);
}

Deadline::~Deadline() {
  if (!forever_)
    CountTimedWait(-1);
}

void CountLayerThread(int change) {
  TimedWaits& waits = Waits();
  std::lock_guard lock(waits.mutex);
  waits.layerThreads += change;
  TellIdleWatchers(waits);
}

void MarkLayerThread() {
  tLayerThread = true;
}

IdleWait::IdleWait(const Deadline* deadline, const std::atomic<uint64_t>* stirs)
    : deadline_(deadline), stirs_(stirs), counted_(tLayerThread) {
  if (!counted_)
    return;
  TimedWaits& waits = Waits();
  std::lock_guard lock(waits.mutex);
  waits.idleWaits.push_back(this);
}

IdleWait::~IdleWait() {
  if (!counted_)
    return;
  TimedWaits& waits = Waits();
  std::lock_guard lock(waits.mutex);
  auto& all = waits.idleWaits;
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  TellIdleWatchers(waits);
}

void IdleWait::Looked() {
  if (!counted_)
    return;
  TimedWaits& waits = Waits();
  std::lock_guard lock(waits.mutex);
  looked_ = true;
  lookedAt_ = stirs_->load();
  TellIdleWatchers(waits);
}

// With the mutex of Waits() held.
bool IdleWait::Idle() const {
  return looked_ && lookedAt_ == stirs_->load() && (deadline_ == nullptr || !deadline_->Passed());
}

bool Deadline::Passed() const {
  return !forever_ && TickNs(clock_) >= endNs_;
}

int64_t Deadline::LeftNs() const {
  if (forever_)
    return INT64_MAX;
  return std::max<int64_t>(0, endNs_ - TickNs(clock_));
}

std::chrono::steady_clock::time_point Deadline::RealEnd(std::chrono::nanoseconds cap) const {
  return std::chrono::steady_clock::now() +
         std::chrono::nanoseconds(std::min<int64_t>(LeftNs(), cap.count()));
}

timespec Deadline::RealEndMonotonic(std::chrono::nanoseconds cap) const {
  const int64_t end = HostNs(CLOCK_MONOTONIC) + std::min<int64_t>(LeftNs(), cap.count());
  return timespec{static_cast<time_t>(end / 1'000'000'000), static_cast<long>(end % 1'000'000'000)};
}

int Deadline::PollMilliseconds(int capMs) const {
  if (forever_)
    return -1;
  const int64_t leftMs = (LeftNs() + 999'999) / 1'000'000;
  return static_cast<int>(std::min<int64_t>(leftMs, capMs));
}

}  // namespace plat::clock

namespace plat {

bool WaitForTimedWaits(unsigned count, uint32_t realMilliseconds) {
  auto& waits = clock::Waits();
  std::unique_lock lock(waits.mutex);
  return waits.changed.wait_for(lock, std::chrono::milliseconds(realMilliseconds),
                                [&] { return waits.count >= count; });
}

bool WaitForIdleThreads(uint32_t realMilliseconds) {
  auto& waits = clock::Waits();
  std::unique_lock lock(waits.mutex);
  // A wait's time can run out, and its objects be stirred, without a word to this list: the
  // slices look again.
  auto idle = [&] {
    unsigned count = 0;
    for (const clock::IdleWait* wait : waits.idleWaits)
      count += wait->Idle() ? 1 : 0;
    return count >= waits.layerThreads;
  };
  ++waits.idleWatchers;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMilliseconds);
  bool reached = idle();
  while (!reached && std::chrono::steady_clock::now() < end) {
    waits.changed.wait_until(
        lock, std::min(end, std::chrono::steady_clock::now() + clock::kUnwakeableSlice));
    reached = idle();
  }
  --waits.idleWatchers;
  return reached;
}

}  // namespace plat
