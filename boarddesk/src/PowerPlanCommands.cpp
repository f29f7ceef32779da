// The front end's power-plan commands: the active plan, a switch among the three standard plans,
// and the control panel's power options page for the signed-in user.
#include <cstdio>
#include <string>

#include "BoardDesk.h"
#include "FileLog.h"
#include "win32.h"
#include "win32/owners.h"

using boarddesk::FileLog;

namespace {

// The limit counts the terminating null, so a command line keeps at most 259 characters of text.
constexpr size_t kCommandLineCharacters = 260;
// CreateEnvironmentBlock yields a wide-character block; without CREATE_UNICODE_ENVIRONMENT,
// process creation would read that block as ANSI text.
constexpr DWORD kControlPanelFlags =
    CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE;

struct StandardPlan {
  const wchar_t* command;
  const GUID* scheme;
  const wchar_t* line;
};

// The system names its schemes by how much power they save, so the mapping looks inverted: maximum
// savings is the power saver and minimum savings is high performance. The command text is what a
// request must carry, letter for letter.
const StandardPlan kStandardPlans[] = {
    {L"AutoBalance", &GUID_TYPICAL_POWER_SAVINGS,
     L"[DoSetPowerStatus] Set to Automatic Balance Mode"},
    {L"PowerSaver", &GUID_MAX_POWER_SAVINGS, L"[DoSetPowerStatus] Set to Power Saver Mode"},
    {L"HighPerformance", &GUID_MIN_POWER_SAVINGS,
     L"[DoSetPowerStatus] Set to High Performance Mode"},
};

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; the empty text when the machine cannot say.
std::string ActivePlanText() {
  ScopedLocalBlock<GUID*> block;
  const DWORD result = PowerGetActiveScheme(nullptr, block.GetAddressOf());
  if (result != ERROR_SUCCESS || !block) {
    FileLog("[GetActivePowerPlan] PowerGetActiveScheme error %lu", result);
    return std::string();
  }
  const GUID* scheme = block.Get();
  char text[40] = {};
  std::snprintf(text, sizeof(text),
                "%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX",
                static_cast<unsigned long>(scheme->Data1), scheme->Data2, scheme->Data3,
                scheme->Data4[0], scheme->Data4[1], scheme->Data4[2], scheme->Data4[3],
                scheme->Data4[4], scheme->Data4[5], scheme->Data4[6], scheme->Data4[7]);
  return text;
}

}  // namespace

// A failed query still returns 0; the front end can recognise it by an empty active_plan.
HRESULT BoardDesk::DoGetActivePowerPlan(IZHFLibrary*, KovoValueSet*, KovoValueSet* response) {
  Log(6, L"[DoGetActivePowerPlan] start GetActivePowerPlan ===");
  FileLog("[GetActivePowerPlan] Start");
  const std::string plan = ActivePlanText();
  FileLog("Current Power Plan GUID = %s", plan.c_str());
  // Widening byte by byte is enough here because the text holds just hexadecimal digits and
  // hyphens, or nothing.
  response->SetWString("active_plan", std::wstring(plan.begin(), plan.end()));
  return 0;
}

// A null request is treated as an empty command. Text that matches no table entry, including one
// that differs only in case, leaves the active plan alone, and the call still returns 0.
HRESULT BoardDesk::DoSetPowerStatus(IZHFLibrary*, KovoValueSet* request, KovoValueSet*) {
  Log(6, L"[DoSetPowerStatus] start SetPowerStatus ===");
  const std::wstring command = request != nullptr ? request->GetWString("command") : std::wstring();
  Log(6, L"[DoSetPowerStatus] command = %s", command.c_str());
  for (const StandardPlan& plan : kStandardPlans) {
    if (command != plan.command)
      continue;
    PowerSetActiveScheme(nullptr, plan.scheme);
    Log(6, L"%s", plan.line);
    break;
  }
  Log(6, L"[DoSetPowerStatus] End-DoSetPowerStatus");
  return 0;
}

// The page is a window for the signed-in user: the service's instance opens nothing, as a
// program it started would run on the service's account.
HRESULT BoardDesk::DoOpenPowerOptionPage(IZHFLibrary* caller, KovoValueSet*, KovoValueSet*) {
  Log(6, L"[DoOpenPowerOptionPage] start OpenPowerOptionPage ===");
  Log(4, L"[DoOpenPowerOptionPage] m_inUserSession = %d", static_cast<int>(SessionKind()));
  if (!IsUserSessionInstance()) {
    Log(4, L"[DoOpenPowerOptionPage] not in the user's session, nothing opened");
    Log(6, L"[DoOpenPowerOptionPage] End-OpenPowerOptionPage");
    return 0;
  }
  LogCaller(caller, L"DoOpenPowerOptionPage");
  wchar_t system[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, 0, system))) {
    LPVOID environment = nullptr;
    // With a null environment the new process inherits this process's own variables, so a failure
    // here doesn't prevent the page from opening.
    if (!CreateEnvironmentBlock(&environment, nullptr, FALSE))
      environment = nullptr;
    std::wstring commandLine = std::wstring(system) + L"\\control.exe /name Microsoft.PowerOptions";
    if (commandLine.size() >= kCommandLineCharacters)
      commandLine.resize(kCommandLineCharacters - 1);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    // STARTUPINFOW takes a non-const pointer, so the name sits in a writable local array, which
    // has to outlive the process creation call.
    wchar_t desktop[] = L"winsta0\\default";
    startup.lpDesktop = desktop;
    // Zeroed so that the check on hThread below also holds when no process was created.
    PROCESS_INFORMATION process = {};
    if (CreateProcessAsUserW(nullptr, nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                             kControlPanelFlags, environment, nullptr, &startup, &process)) {
      HWND window = FindWindowW(L"CabinetWClass", nullptr);
      const BOOL shown = ShowWindowAsync(window, SW_SHOWNORMAL);
      const BOOL foreground = SetForegroundWindow(window);
      Log(6, L"[DoOpenPowerOptionPagel] swa: %d", shown ? 1 : 0);
      Log(6, L"[DoOpenPowerOptionPagel] sfw: %d", foreground ? 1 : 0);
      // The command doesn't return until the started process has ended.
      WaitForSingleObject(process.hProcess, INFINITE);
      CloseHandle(process.hProcess);
    } else {
      Log(6, L"[DoOpenPowerOptionPagel] Close Handle FAIL: %d", static_cast<int>(GetLastError()));
    }
    if (process.hThread != nullptr)
      CloseHandle(process.hThread);
    if (environment != nullptr)
      DestroyEnvironmentBlock(environment);
  }
  Log(6, L"[DoOpenPowerOptionPage] End-OpenPowerOptionPage");
  return 0;
}
