/*
 * Carries out service requests and command lines for a program installed under a system tool's
 * name. One entry point opens the service control manager, then the service, sends the request and
 * prints the state it queries afterwards. The other cuts the command out of a raw command line,
 * starts it as a child process and waits for it. Both return a number meant as the process's exit
 * code, so a failure passes outward from child to caller.
 */
#include "system_programs.h"

#include <cstdio>

#include "win32.h"

namespace kvprogram {
namespace {

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    default:
      return "UNKNOWN";
  }
}

void PrintStatus(const std::wstring& name, const SERVICE_STATUS& status) {
  std::printf("SERVICE_NAME: %s\n", plat::ToUtf8(name).c_str());
  std::printf("        STATE              : %u  %s\n", status.dwCurrentState,
              StateName(status.dwCurrentState));
  std::printf("        WIN32_EXIT_CODE    : %u\n", status.dwWin32ExitCode);
  std::printf("        SERVICE_EXIT_CODE  : %u\n", status.dwServiceSpecificExitCode);
}

// Reads the error before printing, since printf may change it. Callers evaluate this while their
// handles are still open, so closing those cannot replace the error either.
int Failed(const char* call) {
  const DWORD error = GetLastError();
  std::printf("[SC] %s FAILED %u\n", call, error);
  return static_cast<int>(error);
}

// Closes its handle on every way out of the scope. Copying is deleted because two owners would
// close one handle twice; null is accepted, so a result can be wrapped first and tested
// afterwards.
class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr)
      CloseServiceHandle(handle_);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

}  // namespace

int RunServiceControl(const std::vector<std::wstring>& arguments) {
  if (arguments.size() < 2) {
    std::printf(
        "DESCRIPTION:\n        SC is a command line program used for communicating with "
        "the Service Control Manager and services.\nUSAGE:\n        sc <start|query|stop>"
        " [service name] <option1> <option2>...\n");
    return ERROR_INVALID_PARAMETER;
  }
  const std::wstring& command = arguments[0];
  const std::wstring& name = arguments[1];
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr)
    return Failed("OpenSCManager");
  // Declared after the manager, so it is closed before it. The open also comes before the command
  // is checked: an unknown command on a service that cannot be opened returns the open error.
  ServiceHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
  if (service.get() == nullptr)
    return Failed("OpenService");
  SERVICE_STATUS status{};
  if (plat::EqualsNoCase(command, L"start")) {
    std::vector<LPCWSTR> words;
    // "sc start NAME a b" passes {a, b}; the pointers borrow from `arguments`, which outlives the
    // call.
    for (size_t i = 2; i < arguments.size(); ++i)
      words.push_back(arguments[i].c_str());
    if (!StartServiceW(service.get(), static_cast<DWORD>(words.size()), words.data()))
      return Failed("StartService");
  } else if (plat::EqualsNoCase(command, L"stop")) {
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status))
      return Failed("ControlService");
  } else if (!plat::EqualsNoCase(command, L"query")) {
    std::printf("[SC] unknown command %s\n", plat::ToUtf8(command).c_str());
    return ERROR_INVALID_PARAMETER;
  }
  if (!QueryServiceStatus(service.get(), &status))
    return Failed("QueryServiceStatus");
  PrintStatus(name, status);
  return 0;
}

int RunCommandProcessor(const std::wstring& commandLine) {
  // The command is everything after the first "/c" (or "/k") word, as the command processor
  // takes it: the rest of the line unchanged.
  std::wstring rest;
  for (size_t i = 0; i + 1 < commandLine.size(); ++i) {
    if (commandLine[i] == L'/' &&
        (commandLine[i + 1] == L'c' || commandLine[i + 1] == L'C' || commandLine[i + 1] == L'k' ||
         commandLine[i + 1] == L'K') &&
        (i + 2 == commandLine.size() || commandLine[i + 2] == L' ')) {
      // Skips the slash, the letter and one blank. For "cmd /c" the slash is at 4 and the size is
      // 6, so 7 is cut to 6 and the rest is empty; substr would throw past the end.
      rest = commandLine.substr(std::min(commandLine.size(), i + 3));
      break;
    }
  }
  while (!rest.empty() && rest.front() == L' ')
    rest.erase(rest.begin());
  if (rest.empty())
    return 0;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, rest.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::printf(
        "'%s' is not recognized as an internal or external command,\noperable program or "
        "batch file.\n",
        plat::ToUtf8(rest).c_str());
    return 1;
  }
  // Without this wait the code read below could be STILL_ACTIVE (259) instead of the child's own
  // result.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(code);
}

}  // namespace kvprogram
