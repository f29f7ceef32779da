#include "process_objects.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "win32/sync.h"

namespace plat {
namespace {

std::mutex& ChildrenLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::map<pid_t, std::weak_ptr<ProcessState>>& Children() {
  static auto* children = new std::map<pid_t, std::weak_ptr<ProcessState>>;
  return *children;
}

// A process killed by a signal reports 0xC0000000 | signal, in the range of Windows' fatal
// status codes, so callers tell it from any exit status a program can give.
DWORD ExitCodeFromStatus(int status) {
  if (WIFEXITED(status))
    return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return 0xC0000000u | static_cast<DWORD>(WTERMSIG(status));
  return 1;
}

void Reap(std::shared_ptr<ProcessState> state) {
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(state->pid(), &status, 0);
  } while (reaped < 0 && errno == EINTR);
  {
    std::lock_guard lock(ChildrenLock());
    Children().erase(state->pid());
  }
  // Someone else collected it (SIGCHLD ignored): its status is lost.
  state->MarkExited(reaped == state->pid() ? ExitCodeFromStatus(status) : 0);
}

}  // namespace

unsigned long long ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line))
    return 0;
  // The command name may hold blanks and parentheses; the fields follow its last ')'.
  size_t close = line.rfind(')');
  if (close == std::string::npos)
    return 0;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Field 22 is the start time; after the name come field 3 (state) onwards.
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field))
      return 0;
  }
  try {
    return std::stoull(field);
  } catch (...) {
    return 0;
  }
}

ProcessState::ProcessState(pid_t pid, bool isChild, std::string imageHostPath)
    : pid_(pid), isChild_(isChild), imageHostPath_(std::move(imageHostPath)) {
  if (!isChild_)
    startTime_ = ProcessStartTime(pid_);
}

bool ProcessState::ForeignProcessIsGone() const {
  if (kill(pid_, 0) != 0 && errno == ESRCH)
    return true;
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string line;
  if (!std::getline(in, line))
    return true;
  size_t close = line.rfind(')');
  // A zombie has ended; only its parent has not collected it yet.
  if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
    return true;
  return startTime_ != 0 && ProcessStartTime(pid_) != startTime_;
}

bool ProcessState::HasExited() const {
  std::lock_guard lock(mutex_);
  if (exited_ || isChild_)
    return exited_;
  return ForeignProcessIsGone();
}

DWORD ProcessState::ExitCode() const {
  std::lock_guard lock(mutex_);
  if (exited_)
    return exitCode_;
  if (!isChild_ && ForeignProcessIsGone())
    return terminated_ ? terminationCode_ : 0;
  return STILL_ACTIVE;
}

bool ProcessState::RecordTermination(DWORD exitCode) {
  std::lock_guard lock(mutex_);
  if (exited_)
    return false;
  terminated_ = true;
  terminationCode_ = exitCode;
  return true;
}

void ProcessState::MarkExited(DWORD exitCode) {
  // Under the wait lock, so that a waiter between its test and its sleep cannot miss the wake-up.
  LockWaits();
  {
    std::lock_guard lock(mutex_);
    exited_ = true;
    exitCode_ = terminated_ ? terminationCode_ : exitCode;
  }
  UnlockWaits();
  WakeWaiters();
}

WaitOutcome ProcessObject::TryAcquire() {
  return state_->HasExited() ? WaitOutcome::kSignaled : WaitOutcome::kNotSignaled;
}

WaitOutcome ProcessThreadObject::TryAcquire() {
  return state_->HasExited() ? WaitOutcome::kSignaled : WaitOutcome::kNotSignaled;
}

void WatchChild(const std::shared_ptr<ProcessState>& state) {
  {
    std::lock_guard lock(ChildrenLock());
    Children()[state->pid()] = state;
  }
  try {
    std::thread(Reap, state).detach();
  } catch (...) {
    std::lock_guard lock(ChildrenLock());
    Children().erase(state->pid());
    throw;
  }
}

std::shared_ptr<ProcessState> FindChild(pid_t pid) {
  std::lock_guard lock(ChildrenLock());
  auto found = Children().find(pid);
  return found == Children().end() ? nullptr : found->second.lock();
}

}  // namespace plat
