// The restart of the machine that the reboot commands ask for.
#include "ProcessUtilities.h"
#include "win32.h"
#include "win32/owners.h"

namespace boarddesk {

bool RebootSystem() {
  ScopedKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                        token.GetAddressOf()))
    return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  const bool found =
      LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
  SetLastError(ERROR_SUCCESS);
  if (found)
    AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr);
  const DWORD adjusted = found ? GetLastError() : ERROR_NO_SUCH_PRIVILEGE;
  token.Reset();
  if (adjusted != ERROR_SUCCESS)
    return false;
  return ExitWindowsEx(EWX_REBOOT | EWX_FORCE, SHTDN_REASON_MAJOR_OPERATINGSYSTEM |
                                                   SHTDN_REASON_MINOR_UPGRADE |
                                                   SHTDN_REASON_FLAG_PLANNED) != FALSE;
}

}  // namespace boarddesk
