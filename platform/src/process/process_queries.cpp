// What a process handle tells: exit code, id, image, bitness; ending and opening processes.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "plat/machine.h"
#include "process_objects.h"
#include "win32/process.h"
#include "win32/sync.h"

namespace {

// A marker value that is compared, not looked up: the functions that take a process handle test
// for it before they call StateOf.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

bool IsCurrentProcess(HANDLE process) {
  return process == kCurrentProcess;
}

// The state behind a process handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<plat::ProcessState> StateOf(HANDLE process) {
  auto object = plat::LookupHandleAs<plat::ProcessObject>(process);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object->state();
}

// An empty result covers both a process that is gone and one whose link may not be read.
std::string ImageHostPath(pid_t pid) {
  std::string buffer(PATH_MAX, '\0');
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
  if (length <= 0)
    return std::string();
  buffer.resize(static_cast<size_t>(length));
  // The kernel adds this suffix once the file has been unlinked; "/opt/a (deleted)" becomes
  // "/opt/a".
  constexpr std::string_view kDeleted = " (deleted)";
  if (buffer.size() > kDeleted.size() && buffer.ends_with(kDeleted))
    buffer.resize(buffer.size() - kDeleted.size());
  return buffer;
}

}  // namespace

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (IsCurrentProcess(process)) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  std::shared_ptr<plat::ProcessState> state = StateOf(process);
  if (state == nullptr)
    return FALSE;
  *exitCode = state->ExitCode();
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  if (IsCurrentProcess(process))
    _exit(static_cast<int>(exitCode));
  std::shared_ptr<plat::ProcessState> state = StateOf(process);
  if (state == nullptr)
    return FALSE;
  // OpenProcess can give an ordinary handle to this very process. Exiting directly lets the parent
  // see the exit code, which a SIGKILL to ourselves would lose.
  if (state->pid() == getpid())
    _exit(static_cast<int>(exitCode));
  // Windows refuses to terminate a process that has already ended.
  if (state->HasExited() || !state->RecordTermination(exitCode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The code was recorded before the signal, so the reaper finds it when it marks the state as
  // exited. ESRCH means that the process ended in between, and the call still succeeds.
  if (kill(state->pid(), SIGKILL) != 0 && errno != ESRCH) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  try {
    pid_t pid = static_cast<pid_t>(processId);
    // A running child is looked up first, so that its handles share one state and with it the real
    // exit code. Other processes get a new state, which is polled.
    std::shared_ptr<plat::ProcessState> state = plat::FindChild(pid);
    if (state == nullptr) {
      // These ids must not reach kill: 0 addresses our own process group, and 4294967295 becomes
      // -1, which addresses every process we may signal. An error other than ESRCH, such as EPERM,
      // still shows that the process exists.
      if (processId == 0 || processId > static_cast<DWORD>(INT_MAX) ||
          (kill(pid, 0) != 0 && errno == ESRCH)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      state = std::make_shared<plat::ProcessState>(pid, false, ImageHostPath(pid));
      if (state->HasExited()) {  // a zombie: it has ended, only not been collected
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
    }
    return plat::AddHandle(std::make_shared<plat::ProcessObject>(state));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

HANDLE GetCurrentProcess() {
  return kCurrentProcess;
}

DWORD GetCurrentProcessId() {
  return static_cast<DWORD>(getpid());
}

DWORD GetProcessId(HANDLE process) {
  if (IsCurrentProcess(process))
    return GetCurrentProcessId();
  std::shared_ptr<plat::ProcessState> state = StateOf(process);
  return state == nullptr ? 0 : static_cast<DWORD>(state->pid());
}

// `size` counts characters: the capacity on entry, the length without the terminator on success.
// It is left alone on failure.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD, LPWSTR exeName, PDWORD size) {
  if (exeName == nullptr || size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    std::string hostPath;
    if (IsCurrentProcess(process)) {
      hostPath = ImageHostPath(getpid());
    } else {
      std::shared_ptr<plat::ProcessState> state = StateOf(process);
      if (state == nullptr)
        return FALSE;
      hostPath = ImageHostPath(state->pid());
      // The path is read before the exit test, so a process that ends in between, or whose pid has
      // passed to another one, falls back to the remembered path.
      if (hostPath.empty() || state->HasExited())
        hostPath = state->imageHostPath();
    }
    if (hostPath.empty()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    std::wstring path = plat::ToWindowsPath(hostPath);
    // A path of 10 characters needs a size of at least 11, for the terminator.
    if (path.size() >= *size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    path.copy(exeName, path.size());
    exeName[path.size()] = L'\0';
    *size = static_cast<DWORD>(path.size());
    return TRUE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

BOOL IsWow64Process(HANDLE process, PBOOL wow64) {
  if (wow64 == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (IsCurrentProcess(process)) {
    *wow64 = plat::ProcessIs32Bit() ? TRUE : FALSE;
    return TRUE;
  }
  std::shared_ptr<plat::ProcessState> state = StateOf(process);
  if (state == nullptr)
    return FALSE;
  // Another process's marking is its own; only our own is known.
  *wow64 = state->pid() == getpid() && plat::ProcessIs32Bit() ? TRUE : FALSE;
  return TRUE;
}

// Runs atexit handlers and static destructors, unlike the _exit in TerminateProcess.
void ExitProcess(UINT exitCode) {
  std::exit(static_cast<int>(exitCode));
}
