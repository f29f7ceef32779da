#include "ServiceChecks.h"

#include <atomic>
#include <cwctype>
#include <string>
#include <vector>

#include "FileLog.h"
#include "MonitorLogContext.h"
#include "PluginPaths.h"
#include "ProcessUtilities.h"
#include "win32.h"
#include "win32/owners.h"

namespace boarddesk {
namespace {

constexpr const wchar_t* kMonitorService = L"kvComSvc";
constexpr const wchar_t* kFanService = L"KovoFanControlService";
// Compared with the executable names in the process list, whereas the name above is the one the
// service control manager knows.
constexpr const wchar_t* kFanServiceProgram = L"KovoFanControlService.exe";

// Set together, only when a check finds the service running, and never cleared.
std::atomic<uint8_t> mHasBeenCheckVmntService{0};
std::atomic<uint8_t> mIsVmntServiceRun{0};

// The service control manager starts the service's registered program itself: no command
// interpreter, no search path, nothing of the caller's environment.
void StartService(const wchar_t* name) {
  ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    FileLogError("Failed to OpenSCManager(): %d", static_cast<int>(GetLastError()));
    return;
  }
  ScopedServiceHandle service(OpenServiceW(manager.Get(), name, SERVICE_START));
  if (!service) {
    FileLogError("Failed to OpenService(): %d", static_cast<int>(GetLastError()));
    return;
  }
  if (!StartServiceW(service.Get(), 0, nullptr))
    FileLogError("StartService %ls fail", name);
}

// The program file in a registered binary path: the quoted text, else the text up to and with
// its first ".exe", else all of it; environment references expanded as the manager expands them.
std::wstring ProgramOfBinaryPath(const std::wstring& binaryPath) {
  std::wstring program;
  if (!binaryPath.empty() && binaryPath[0] == L'"') {
    const size_t close = binaryPath.find(L'"', 1);
    if (close == std::wstring::npos)
      return std::wstring();
    program = binaryPath.substr(1, close - 1);
  } else {
    std::wstring lower = binaryPath;
    for (wchar_t& c : lower)
      c = static_cast<wchar_t>(towlower(c));
    const size_t extension = lower.find(L".exe");
    program = extension == std::wstring::npos ? binaryPath : binaryPath.substr(0, extension + 4);
  }
  if (program.find(L'%') == std::wstring::npos)
    return program;
  const DWORD needed = ExpandEnvironmentStringsW(program.c_str(), nullptr, 0);
  if (needed == 0)
    return std::wstring();
  std::wstring expanded(needed, L'\0');
  const DWORD written = ExpandEnvironmentStringsW(program.c_str(), expanded.data(), needed);
  if (written == 0 || written > needed)
    return std::wstring();
  expanded.resize(written - 1);
  return expanded;
}

// The program that the service manager runs for the service, from its configuration: the file to
// check before the manager is asked to start it. Empty when it cannot be read.
std::wstring ServiceProgram(SC_HANDLE manager, const wchar_t* name) {
  ScopedServiceHandle service(OpenServiceW(manager, name, SERVICE_QUERY_CONFIG));
  if (!service)
    return std::wstring();
  DWORD needed = 0;
  if (QueryServiceConfigW(service.Get(), nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(QUERY_SERVICE_CONFIGW))
    return std::wstring();
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
  if (!QueryServiceConfigW(service.Get(), config, needed, &needed) ||
      config->lpBinaryPathName == nullptr)
    return std::wstring();
  return ProgramOfBinaryPath(config->lpBinaryPathName);
}

}  // namespace

int32_t checkIfVmntRun(const wchar_t* serviceName) {
  const wchar_t* name = serviceName != nullptr ? serviceName : L"";
  ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  MonitorLog(4, L"[BoardDesk][Vmnt][checkIfVmntRun], Checking %ls ", name);
  if (!manager) {
    MonitorLog(4, L"[BoardDesk][Vmnt][checkIfVmntRun], Failed to OpenSCManager(): %d ",
               static_cast<int>(GetLastError()));
    return 0;
  }
  ScopedServiceHandle service(OpenServiceW(manager.Get(), name, SERVICE_QUERY_STATUS));
  if (!service) {
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_DOES_NOT_EXIST)
      MonitorLog(4, L"[BoardDesk][Vmnt][checkIfVmntRun], Service does not exist.");
    else
      MonitorLog(4, L"[BoardDesk][Vmnt][checkIfVmntRun], Failed to OpenService(): %d ",
                 static_cast<int>(error));
    return 0;
  }
  MonitorLog(4, L"[BoardDesk][Vmnt][checkIfVmntRun], Opened service.");
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  const BOOL queried =
      QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                           sizeof(status), &needed);
  MonitorLog(4, L"[BoardDesk][Vmnt][checkIfVmntRun], Query service status = %d ",
             static_cast<int>(queried));
  MonitorLog(4, L"[BoardDesk][Vmnt][checkIfVmntRun], Current state: %d ",
             static_cast<int>(status.dwCurrentState));
  if (!queried) {
    MonitorLog(4, L"[BoardDesk][Vmnt][checkIfVmntRun], QueryServiceStatusEx failed (%d) ",
               static_cast<int>(GetLastError()));
    return 0;
  }
  if (status.dwCurrentState == SERVICE_RUNNING) {
    mHasBeenCheckVmntService = 1;
    mIsVmntServiceRun = 1;
    MonitorLog(4,
               L"[BoardDesk][Vmnt][checkIfVmntRun], Service is Running, "
               L"mHasBeenCheckVmntService = %ls, mIsVmntServiceRun = %ls",
               L"true", L"true");
    return 1;
  }
  if (std::wstring(name) == kMonitorService) {
    MonitorLog(4,
               L"[BoardDesk][Vmnt][checkIfVmntRun], Service is not running, try start kvComSvc...");
    // The file checked is the one the service manager will run, wherever its registration
    // points; the program beside the plug-in says nothing about that.
    const std::wstring program = ServiceProgram(manager.Get(), kMonitorService);
    if (!program.empty() && CheckSignerSubject(program.c_str()))
      StartService(kMonitorService);
    else
      MonitorLog(
          4, L"[BoardDesk][Vmnt][checkIfVmntRun], retry start kvComSvc fail..., signature error!!");
  }
  return 0;
}

// 0 means that no check has found the service running yet, not that no check was made.
uint8_t HasBeenCheckVmntService() {
  return mHasBeenCheckVmntService;
}

// Remembers a past finding and is not the present state: it stays 1 if the service stops later.
uint8_t IsVmntServiceRun() {
  return mIsVmntServiceRun;
}

void CheckServices() {
  FileLog("Check Services");
  const std::wstring folder = PluginFolder();
  const std::wstring setup = PluginFile(L"SetupKovoServices.exe");
  if (setup.empty())
    return;
  const DWORD attributes = GetFileAttributesW(setup.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return;
  if (!CheckSignature(L"SetupKovoServices.exe", false)) {
    FileLogError("IsSignature fail");
    FileLog("runCmdinShell SetupKovoServices.exe Fail");
    return;
  }
  // The started program is the very file that was checked, whatever its name names meanwhile.
  PROCESS_INFORMATION process{};
  if (!StartCheckedProgram(setup, nullptr, folder.c_str(), &process) ||
      process.hProcess == nullptr) {
    FileLogError("ShellExecuteEx fail");
    FileLog("runCmdinShell SetupKovoServices.exe Fail");
    return;
  }
  CloseHandle(process.hThread);
  {
    const ScopedKernelHandle setupProcess(process.hProcess);
    WaitForSingleObject(setupProcess.Get(), INFINITE);
  }
  FileLog("runCmdinShell SetupKovoServices.exe Success");

  int running = 0;
  ScopedKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot) {
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry)) {
      if (entry.th32ProcessID == self || _wcsicmp(entry.szExeFile, kFanServiceProgram) != 0)
        continue;
      ++running;
      FileLog("%S is running, Process ID = %d", kFanServiceProgram,
              static_cast<int>(entry.th32ProcessID));
    }
  }
  if (running > 0)
    return;
  FileLog("%S does not exist.", kFanServiceProgram);
  StartService(kFanService);
  FileLog("Start KovoFanControlService");
}

bool ServiceExists(const wchar_t* serviceName) {
  FileLog("Checking %ls", serviceName);
  ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    FileLog("Failed to OpenSCManager(): %d", static_cast<int>(GetLastError()));
    return false;
  }
  ScopedServiceHandle service(OpenServiceW(manager.Get(), serviceName, SERVICE_QUERY_STATUS));
  if (!service) {
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_DOES_NOT_EXIST)
      FileLog("Service does not exist.");
    else
      FileLog("Failed to OpenService(): %d", static_cast<int>(error));
    return false;
  }
  FileLog("Opened service.");
  return true;
}

}  // namespace boarddesk
