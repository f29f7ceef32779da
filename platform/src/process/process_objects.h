// The kernel objects behind process handles. A started child has one ProcessState, shared by its
// process handle, its thread handle and every OpenProcess of its id, and a reaper thread that
// waits for it and signals them. Processes that are not our children are watched by polling.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "handle_table.h"
#include "win32/types.h"

namespace plat {

class ProcessState {
 public:
  // `imageHostPath` is remembered for QueryFullProcessImageNameW after the process is gone.
  ProcessState(pid_t pid, bool isChild, std::string imageHostPath);

  pid_t pid() const { return pid_; }
  bool isChild() const { return isChild_; }
  const std::string& imageHostPath() const { return imageHostPath_; }

  bool HasExited() const;
  // STILL_ACTIVE while the process runs.
  DWORD ExitCode() const;
  // TerminateProcess: the given code is the one reported, whatever signal ended the process.
  // False when the process had already ended.
  bool RecordTermination(DWORD exitCode);
  // Called by the reaper; wakes every wait on the process.
  void MarkExited(DWORD exitCode);

 private:
  bool ForeignProcessIsGone() const;

  const pid_t pid_;
  const bool isChild_;
  const std::string imageHostPath_;
  // The start time of a foreign process, so that a reused pid does not look alive.
  unsigned long long startTime_ = 0;
  mutable std::mutex mutex_;
  bool exited_ = false;
  DWORD exitCode_ = 0;
  bool terminated_ = false;
  DWORD terminationCode_ = 0;
};

// A process handle (hProcess, OpenProcess): signaled once the process has ended.
class ProcessObject : public Waitable {
 public:
  explicit ProcessObject(std::shared_ptr<ProcessState> state) : state_(std::move(state)) {}
  WaitOutcome TryAcquire() override;
  bool NeedsPolling() const override { return !state_->isChild(); }
  const std::shared_ptr<ProcessState>& state() const { return state_; }

 private:
  std::shared_ptr<ProcessState> state_;
};

// The primary thread handle of a started child (hThread): it ends with the process.
class ProcessThreadObject : public Waitable {
 public:
  explicit ProcessThreadObject(std::shared_ptr<ProcessState> state) : state_(std::move(state)) {}
  WaitOutcome TryAcquire() override;

 private:
  std::shared_ptr<ProcessState> state_;
};

// Registers a freshly started child and starts its reaper. Throws when no thread can be started
// (the caller then kills and collects the child itself).
void WatchChild(const std::shared_ptr<ProcessState>& state);
// The state of a running child of ours, or null.
std::shared_ptr<ProcessState> FindChild(pid_t pid);

// The start time of a process from /proc/<pid>/stat (0 when it cannot be read).
unsigned long long ProcessStartTime(pid_t pid);

}  // namespace plat
