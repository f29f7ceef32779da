// The service control manager calls. Handles are the layer's kernel handles of two kinds (the
// manager and a service); a service handle remembers the name and the rights it was opened with.
#include <cstring>
#include <string>
#include <vector>

#include "handle_table.h"
#include "machine_journal.h"
#include "plat/text.h"
#include "process_search_path.h"
#include "service_registry.h"
#include "service_state.h"
#include "win32/files.h"
#include "win32/paths.h"
#include "win32/process.h"
#include "win32/sync.h"

extern char** environ;

namespace {

using plat::services::RunState;
using plat::services::ServiceConfig;

constexpr const char* kJournal = "services/journal.jsonl";
// How long a start waits for the service's program to take up its work, as Windows waits for a
// service to answer its start.
constexpr DWORD kStartTimeoutMs = 30000;
// Dependencies are started first; a loop in them ends here.
constexpr int kMaxDependencyDepth = 8;

constexpr DWORD kStandardRead = 0x00020000;
// These three sets are what the generic rights stand for on a service; MapServiceAccess adds them
// in.
constexpr DWORD kServiceRead = kStandardRead | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                               SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS;
constexpr DWORD kServiceWrite = kStandardRead | SERVICE_CHANGE_CONFIG;
constexpr DWORD kServiceExecute = kStandardRead | SERVICE_START | SERVICE_STOP |
                                  SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;

// Carries no data: its type alone is what OpenServiceW checks before it opens a service.
class ManagerObject : public plat::KernelObject {};

// Holds no configuration or state, so each query through the handle reads the registry and the
// state file afresh.
class ServiceObject : public plat::KernelObject {
 public:
  ServiceObject(std::wstring name, DWORD access) : name_(std::move(name)), access_(access) {}
  const std::wstring& name() const { return name_; }
  // Every bit of `right` must have been granted, not just one of them.
  bool Allows(DWORD right) const { return (access_ & right) == right; }

 private:
  std::wstring name_;
  DWORD access_;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

SC_HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return nullptr;
}

DWORD MapServiceAccess(DWORD access) {
  // Keeps the standard and service-specific bits and drops the generic ones, which are replaced
  // below by what they stand for. GENERIC_READ alone starts as 0 here and ends as 0x2008D.
  DWORD mapped = access & 0x00FFFFFF;
  if (access & GENERIC_READ)
    mapped |= kServiceRead;
  if (access & GENERIC_WRITE)
    mapped |= kServiceWrite;
  if (access & GENERIC_EXECUTE)
    mapped |= kServiceExecute;
  if (access & GENERIC_ALL)
    mapped |= SERVICE_ALL_ACCESS;
  return mapped;
}

// Sets the last error itself, so callers just return FALSE on null. The shared pointer keeps the
// object alive during a call even if another thread closes the handle.
std::shared_ptr<ServiceObject> LookupService(SC_HANDLE handle) {
  auto service = plat::LookupHandleAs<ServiceObject>(handle);
  if (!service)
    SetLastError(ERROR_INVALID_HANDLE);
  return service;
}

bool IsThisComputer(LPCWSTR machineName) {
  if (machineName == nullptr || *machineName == L'\0')
    return true;
  std::wstring_view name = machineName;
  // Both \\HOST and HOST are accepted; only a leading pair of backslashes is dropped.
  if (name.substr(0, 2) == L"\\\\")
    name.remove_prefix(2);
  wchar_t computer[256];
  DWORD size = static_cast<DWORD>(std::size(computer));
  return GetComputerNameW(computer, &size) && plat::EqualsNoCase(name, computer);
}

std::wstring Expand(const std::wstring& text) {
  // The first call only measures. The count it returns includes the terminating null.
  DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0)
    return text;
  std::wstring expanded(needed, L'\0');
  DWORD got = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed);
  // A count above `needed` means the result outgrew the buffer, as when a variable changed between
  // the calls; the unexpanded text is used then.
  if (got == 0 || got > needed)
    return text;
  // Drops the terminator from the string: "abc" gives a count of 4 and a length of 3.
  expanded.resize(got - 1);
  return expanded;
}

// The service program's environment: ours, with the service it runs and its session (services
// run in session 0) for the programs that tell the two apart.
std::string ServiceEnvironmentBlock(const std::wstring& name) {
  std::string block;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // Our own values are left out, or a service started from another service's program would get
    // each variable twice. 13 is the length of either prefix with its equals sign.
    if (std::strncmp(*entry, "KOVO_SERVICE=", 13) == 0 ||
        std::strncmp(*entry, "KOVO_SESSION=", 13) == 0)
      continue;
    block.append(*entry).push_back('\0');
  }
  block.append("KOVO_SERVICE=" + plat::ToUtf8(name)).push_back('\0');
  block.append("KOVO_SESSION=0").push_back('\0');
  // An additional null ends the block. It is narrow text, which CreateProcessW expects as long as
  // CREATE_UNICODE_ENVIRONMENT is not among the flags.
  block.push_back('\0');
  return block;
}

void JournalStart(const ServiceConfig& config, const std::wstring& commandLine,
                  const std::vector<std::wstring>& arguments, const RunState& state, DWORD result,
                  DWORD exitCode, bool ended) {
  nlohmann::json line{{"op", "start"},
                      {"service", plat::ToUtf8(config.name)},
                      {"commandLine", plat::ToUtf8(commandLine)},
                      {"pid", state.processId},
                      {"state", state.state},
                      {"result", result}};
  line["arguments"] = nlohmann::json::array();
  for (const std::wstring& argument : arguments)
    line["arguments"].push_back(plat::ToUtf8(argument));
  // The member is present only when the program ended within the wait, so a real exit code of 0
  // can be told from a program still running or not run.
  if (ended)
    line["exitCode"] = exitCode;
  plat::AppendMachineJournal(kJournal, line);
}

// Declared ahead because StartByName and StartDependencies call each other.
DWORD StartByName(const std::wstring& name, const std::vector<std::wstring>& arguments, int depth);

// Starts the dependencies in their listed order and gives up at the first failure. Those started
// before it stay running.
DWORD StartDependencies(const ServiceConfig& config, int depth) {
  for (const std::wstring& dependency : config.dependencies) {
    if (dependency.empty() || dependency[0] == L'+')  // load-order groups are not modelled
      continue;
    if (plat::services::ReadRunState(dependency).state == SERVICE_RUNNING)
      continue;
    DWORD error = StartByName(dependency, {}, depth + 1);
    // Another process may claim the dependency between the state check and this start, so finding
    // it already started is no failure.
    if (error != ERROR_SUCCESS && error != ERROR_SERVICE_ALREADY_RUNNING)
      return 1068;  // ERROR_SERVICE_DEPENDENCY_FAIL
  }
  return ERROR_SUCCESS;
}

// Runs the program and settles the run state from how it went. The state is START_PENDING
// meanwhile, so no other start runs it a second time.
DWORD RunServiceProgram(const ServiceConfig& config, const std::vector<std::wstring>& arguments) {
  // The caller must have claimed the service first. No lock is held while the program runs, so
  // other processes can still read states during a wait of up to 30 seconds.
  std::wstring commandLine = Expand(config.imagePath);
  const bool driver = (config.type & (SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER)) != 0;
  // Begins as stopped and never started; each branch below changes only what it learns.
  RunState final;
  DWORD result = ERROR_SUCCESS;
  DWORD exitCode = 0;
  bool ended = false;
  if (driver) {
    // Drivers have no program on this machine; their start is their being loaded.
    final.state = SERVICE_RUNNING;
    final.win32ExitCode = NO_ERROR;
  } else if (commandLine.empty()) {
    result = ERROR_FILE_NOT_FOUND;
  } else {
    std::string environment = ServiceEnvironmentBlock(config.name);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line it is given, so it gets a copy and the
    // journal keeps the original.
    std::wstring line = commandLine;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        environment.data(), plat::SystemFolder().c_str(), &startup, &process)) {
      result = GetLastError();
    } else {
      final.processId = process.dwProcessId;
      // Three outcomes follow. A program still running after the wait counts as started, and so
      // does one that ended with code 0; any other exit code is a failed start.
      if (WaitForSingleObject(process.hProcess, kStartTimeoutMs) == WAIT_OBJECT_0) {
        ended = true;
        GetExitCodeProcess(process.hProcess, &exitCode);
      }
      // Closing the handles doesn't end the process, which goes on by itself.
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
      if (ended && exitCode != 0) {
        // With exit code 5 the caller gets ERROR_SERVICE_REQUEST_TIMEOUT, while the state records
        // ERROR_SERVICE_SPECIFIC_ERROR with 5 as the specific code.
        result = ERROR_SERVICE_REQUEST_TIMEOUT;
        final.win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        final.serviceSpecificExitCode = exitCode;
      } else {
        final.state = SERVICE_RUNNING;
        final.win32ExitCode = NO_ERROR;
      }
    }
  }
  if (result != ERROR_SUCCESS) {
    final.state = SERVICE_STOPPED;
    // Failures that recorded no code of their own, such as an empty image path, take the result as
    // their exit code. The service-specific code set above is kept.
    if (final.win32ExitCode == ERROR_SERVICE_NEVER_STARTED || final.win32ExitCode == NO_ERROR)
      final.win32ExitCode = result;
  }
  // A program that failed has already ended, so its process id must not stay in the state.
  if (final.state != SERVICE_RUNNING)
    final.processId = 0;
  // Replaces the START_PENDING entry whatever the outcome. Until then StartByName and
  // ControlService both refuse the service, because it is neither stopped nor running.
  plat::services::ChangeRunState(config.name, [&](RunState* state) {
    *state = final;
    return true;
  });
  JournalStart(config, commandLine, arguments, final, result, exitCode, ended);
  return result;
}

// Checks come first, then dependencies, then the claim, so a disabled service or a failed
// dependency leaves this service's state as it was.
DWORD StartByName(const std::wstring& name, const std::vector<std::wstring>& arguments, int depth) {
  // The service asked for has depth 0 and dependencies may go down to 8. If A and B need each
  // other, neither is claimed on the way down, so the calls alternate until depth 9 fails and the
  // error passes back up to the first.
  if (depth > kMaxDependencyDepth)
    return 1068;
  ServiceConfig config;
  if (DWORD error = plat::services::ReadServiceConfig(name, &config))
    return error;
  if (config.startType == SERVICE_DISABLED)
    return ERROR_SERVICE_DISABLED;
  if (DWORD error = StartDependencies(config, depth))
    return error;
  bool claimed = false;
  // The check for stopped and the change to pending happen under one lock, so of two processes
  // starting the service at once only one gets to run it.
  plat::services::ChangeRunState(name, [&](RunState* state) {
    if (state->state != SERVICE_STOPPED)
      return false;
    *state = RunState{};
    state->state = SERVICE_START_PENDING;
    state->win32ExitCode = NO_ERROR;
    state->checkPoint = 1;
    claimed = true;
    return true;
  });
  // The callback refused, which it does for every state but stopped, including a start or a pause.
  if (!claimed)
    return ERROR_SERVICE_ALREADY_RUNNING;
  return RunServiceProgram(config, arguments);
}

// Joins the type from the registry with the stored run state. The two are read separately, and a
// service whose key is gone still gets a status, with the own-process type.
SERVICE_STATUS_PROCESS StatusOf(const std::wstring& name) {
  SERVICE_STATUS_PROCESS status{};
  ServiceConfig config;
  status.dwServiceType = plat::services::ReadServiceConfig(name, &config) == ERROR_SUCCESS
                             ? config.type
                             : SERVICE_WIN32_OWN_PROCESS;
  const RunState state = plat::services::ReadRunState(name);
  status.dwCurrentState = state.state;
  status.dwControlsAccepted = state.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = state.win32ExitCode;
  status.dwServiceSpecificExitCode = state.serviceSpecificExitCode;
  // The check point and the wait hint have a meaning only during a start, so other states report 0
  // for both.
  status.dwCheckPoint = state.state == SERVICE_START_PENDING ? state.checkPoint : 0;
  status.dwWaitHint = state.state == SERVICE_START_PENDING ? kStartTimeoutMs : 0;
  status.dwProcessId = state.state == SERVICE_RUNNING ? state.processId : 0;
  return status;
}

// SERVICE_STATUS is the older structure and has no process id, so that is left behind.
void CopyStatus(const SERVICE_STATUS_PROCESS& from, LPSERVICE_STATUS to) {
  to->dwServiceType = from.dwServiceType;
  to->dwCurrentState = from.dwCurrentState;
  to->dwControlsAccepted = from.dwControlsAccepted;
  to->dwWin32ExitCode = from.dwWin32ExitCode;
  to->dwServiceSpecificExitCode = from.dwServiceSpecificExitCode;
  to->dwCheckPoint = from.dwCheckPoint;
  to->dwWaitHint = from.dwWaitHint;
}

// Keeps C++ exceptions from leaving through the C interface. Whatever was thrown, the caller sees
// ERROR_NOT_ENOUGH_MEMORY.
template <typename Body>
BOOL Guarded(Body&& body) {
  try {
    return body();
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD /*desiredAccess*/) {
  try {
    if (!IsThisComputer(machineName))
      return FailHandle(RPC_S_SERVER_UNAVAILABLE);
    // A null database name means the active database, the only one there is here.
    if (databaseName != nullptr && !plat::EqualsNoCase(databaseName, SERVICES_ACTIVE_DATABASEW))
      return FailHandle(ERROR_DATABASE_DOES_NOT_EXIST);
    return reinterpret_cast<SC_HANDLE>(plat::AddHandle(std::make_shared<ManagerObject>()));
  } catch (...) {
    return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
  }
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
  try {
    if (!plat::LookupHandleAs<ManagerObject>(manager))
      return FailHandle(ERROR_INVALID_HANDLE);
    // The name must be checked before ReadServiceConfig builds a registry path from it.
    if (!plat::services::IsValidServiceName(serviceName))
      return FailHandle(ERROR_INVALID_NAME);
    // Read only to learn that the service exists; the handle keeps the name, not this
    // configuration.
    ServiceConfig config;
    if (DWORD error = plat::services::ReadServiceConfig(serviceName, &config))
      return FailHandle(error);
    auto service = std::make_shared<ServiceObject>(serviceName, MapServiceAccess(desiredAccess));
    return reinterpret_cast<SC_HANDLE>(plat::AddHandle(service));
  } catch (...) {
    return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  auto object = plat::LookupHandle(handle);
  // A handle of another kind, such as a process, is refused and stays open. An unknown handle
  // gives a null object, which fails both casts.
  if (!std::dynamic_pointer_cast<ManagerObject>(object) &&
      !std::dynamic_pointer_cast<ServiceObject>(object))
    return Fail(ERROR_INVALID_HANDLE);
  plat::RemoveHandle(handle);
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE handle, LPSERVICE_STATUS status) {
  return Guarded([&]() -> BOOL {
    auto service = LookupService(handle);
    if (!service)
      return FALSE;
    if (!service->Allows(SERVICE_QUERY_STATUS))
      return Fail(ERROR_ACCESS_DENIED);
    if (status == nullptr)
      return Fail(ERROR_INVALID_PARAMETER);
    CopyStatus(StatusOf(service->name()), status);
    return TRUE;
  });
}

BOOL QueryServiceStatusEx(SC_HANDLE handle, SC_STATUS_TYPE level, LPBYTE buffer, DWORD size,
                          LPDWORD needed) {
  return Guarded([&]() -> BOOL {
    auto service = LookupService(handle);
    if (!service)
      return FALSE;
    if (level != SC_STATUS_PROCESS_INFO)
      return Fail(ERROR_INVALID_LEVEL);
    if (!service->Allows(SERVICE_QUERY_STATUS))
      return Fail(ERROR_ACCESS_DENIED);
    if (needed == nullptr)
      return Fail(ERROR_INVALID_PARAMETER);
    *needed = sizeof(SERVICE_STATUS_PROCESS);
    // The needed size is already stored by now, so a caller can pass a null buffer first to learn
    // how much to allocate.
    if (buffer == nullptr || size < sizeof(SERVICE_STATUS_PROCESS))
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    const SERVICE_STATUS_PROCESS status = StatusOf(service->name());
    // Copied as bytes because the caller's buffer is a plain byte pointer and need not be aligned
    // for the structure.
    std::memcpy(buffer, &status, sizeof(status));
    return TRUE;
  });
}

BOOL QueryServiceConfigW(SC_HANDLE handle, LPQUERY_SERVICE_CONFIGW config, DWORD size,
                         LPDWORD needed) {
  return Guarded([&]() -> BOOL {
    auto service = LookupService(handle);
    if (!service)
      return FALSE;
    if (!service->Allows(SERVICE_QUERY_CONFIG))
      return Fail(ERROR_ACCESS_DENIED);
    if (needed == nullptr)
      return Fail(ERROR_INVALID_PARAMETER);
    ServiceConfig read;
    // The service existed when the handle was opened, so a missing key now means it was deleted
    // since.
    if (DWORD error = plat::services::ReadServiceConfig(service->name(), &read))
      return Fail(error == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SERVICE_MARKED_FOR_DELETE : error);
    std::wstring dependencies;
    // Each name gets a null and the list one more: "A" and "B" become A, 0, B, 0, 0, which is 5
    // characters. An empty list is a single null.
    for (const std::wstring& dependency : read.dependencies)
      dependencies.append(dependency).push_back(L'\0');
    dependencies.push_back(L'\0');
    const std::wstring* texts[] = {&read.imagePath, &read.loadOrderGroup, &read.startName,
                                   &read.displayName};
    size_t characters = dependencies.size();
    // The list already counts its nulls; each of the other texts needs one more character for its
    // own.
    for (const std::wstring* text : texts)
      characters += text->size() + 1;
    const size_t total = sizeof(QUERY_SERVICE_CONFIGW) + characters * sizeof(wchar_t);
    *needed = static_cast<DWORD>(total);
    if (config == nullptr || size < total)
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    // The texts go right behind the structure in the caller's buffer, and its pointers lead to
    // them, so they last only as long as that buffer.
    auto* text = reinterpret_cast<wchar_t*>(config + 1);
    // Copies a text to the next free position, moves that position on and returns where the text
    // began. A list brings its own nulls, so none is added. The calls below must place exactly
    // what was counted into `total`.
    auto place = [&text](const std::wstring& value, bool isList) {
      wchar_t* start = text;
      value.copy(text, value.size());
      text += value.size();
      if (!isList)
        *text++ = L'\0';
      return start;
    };
    config->dwServiceType = read.type;
    config->dwStartType = read.startType;
    config->dwErrorControl = read.errorControl;
    config->dwTagId = 0;
    config->lpBinaryPathName = place(read.imagePath, false);
    config->lpLoadOrderGroup = place(read.loadOrderGroup, false);
    config->lpDependencies = place(dependencies, true);
    config->lpServiceStartName = place(read.startName, false);
    config->lpDisplayName = place(read.displayName, false);
    return TRUE;
  });
}

BOOL StartServiceW(SC_HANDLE handle, DWORD argumentCount, LPCWSTR* arguments) {
  return Guarded([&]() -> BOOL {
    auto service = LookupService(handle);
    if (!service)
      return FALSE;
    if (!service->Allows(SERVICE_START))
      return Fail(ERROR_ACCESS_DENIED);
    if (argumentCount != 0 && arguments == nullptr)
      return Fail(ERROR_INVALID_PARAMETER);
    std::vector<std::wstring> words;
    // All arguments are checked and copied before anything starts, so a null among them leaves the
    // service untouched.
    for (DWORD i = 0; i < argumentCount; ++i) {
      if (arguments[i] == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
      words.emplace_back(arguments[i]);
    }
    DWORD error = StartByName(service->name(), words, 0);
    if (error != ERROR_SUCCESS)
      return Fail(error);
    // Calls made during a successful start may have left an error behind, so it is cleared.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  });
}

BOOL ControlService(SC_HANDLE handle, DWORD control, LPSERVICE_STATUS status) {
  return Guarded([&]() -> BOOL {
    auto service = LookupService(handle);
    if (!service)
      return FALSE;
    if (status == nullptr)
      return Fail(ERROR_INVALID_PARAMETER);
    // Interrogation needs a right of its own and changes nothing, so it is settled before the stop
    // handling.
    if (control == SERVICE_CONTROL_INTERROGATE) {
      if (!service->Allows(SERVICE_INTERROGATE))
        return Fail(ERROR_ACCESS_DENIED);
      const SERVICE_STATUS_PROCESS now = StatusOf(service->name());
      CopyStatus(now, status);
      // The status is filled in even for a stopped service, although the call then fails.
      return now.dwCurrentState == SERVICE_STOPPED ? Fail(ERROR_SERVICE_NOT_ACTIVE) : TRUE;
    }
    if (control != SERVICE_CONTROL_STOP)
      return Fail(ERROR_INVALID_SERVICE_CONTROL);
    if (!service->Allows(SERVICE_STOP))
      return Fail(ERROR_ACCESS_DENIED);
    DWORD error = ERROR_SUCCESS;
    // The callback passes its refusal out through `error`. Checking and stopping under one lock
    // means that of two stops at once the second finds the service stopped and gets
    // ERROR_SERVICE_NOT_ACTIVE.
    plat::services::ChangeRunState(service->name(), [&](RunState* state) {
      if (state->state == SERVICE_STOPPED) {
        error = ERROR_SERVICE_NOT_ACTIVE;
        return false;
      }
      if (state->state != SERVICE_RUNNING) {
        error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        return false;
      }
      *state = RunState{};
      // The reset above put in ERROR_SERVICE_NEVER_STARTED, which would be untrue of a service
      // that ran.
      state->win32ExitCode = NO_ERROR;
      return true;
    });
    // Runs after a refusal too, so the caller sees the state that caused it, and the journal line
    // carries the error.
    CopyStatus(StatusOf(service->name()), status);
    plat::AppendMachineJournal(
        kJournal, {{"op", "stop"}, {"service", plat::ToUtf8(service->name())}, {"result", error}});
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
  });
}
