#include "stop_control.h"

#include <atomic>
#include <mutex>

namespace telemetrylink {
namespace {

struct StopControl {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  HINTERNET active = nullptr;
  // Manual-reset: set while a stop request stands, so a pause ends at once.
  HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

StopControl& Control() {
  static StopControl* control = new StopControl;
  return *control;
}

}  // namespace

void setStopRequested(bool stop) {
  StopControl& control = Control();
  std::lock_guard lock(control.mutex);
  control.stop = stop;
  if (!stop) {
    ResetEvent(control.stopped);
    return;
  }
  SetEvent(control.stopped);
  // Closing the session ends its request in progress within a second.
  if (control.active != nullptr)
    WinHttpCloseHandle(control.active);
  control.active = nullptr;
}

bool stopRequested() {
  return Control().stop.load();
}

void registerActiveSession(HINTERNET session) {
  StopControl& control = Control();
  std::lock_guard lock(control.mutex);
  control.active = session;
  if (control.stop && session != nullptr) {
    WinHttpCloseHandle(session);
    control.active = nullptr;
  }
}

void unregisterActiveSession(HINTERNET session) {
  StopControl& control = Control();
  std::lock_guard lock(control.mutex);
  if (control.active == session)
    control.active = nullptr;
}

bool pauseUnlessStopped(DWORD milliseconds) {
  return WaitForSingleObject(Control().stopped, milliseconds) == WAIT_TIMEOUT;
}

}  // namespace telemetrylink
