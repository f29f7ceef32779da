/*
 * Deletes the update-client key, then decides from the registry and the service's presence whether
 * the fan-control service must be unregistered as well. ReadText fetches the values,
 * ServiceProgram turns the service's folder into a program path, and RunProgramAndWait runs that
 * program with its unregister switch. Deleting the key is reported but does not alter the result.
 * The result is TRUE when there is nothing to unregister or the program exits with 0, and FALSE
 * otherwise.
 */
#include "Uninstall.h"

#include <string>

#include "FileLog.h"
#include "ProcessUtilities.h"
#include "ServiceChecks.h"
#include "frame/registry_key_tree.h"
#include "win32.h"
#include "win32/owners.h"

namespace boarddesk {
namespace {

// {27DDD27D-FCE2-4967-AD79-901EFD98B3DA}
constexpr GUID BoardDeskUpdateClientId = {
    0x27DDD27D, 0xFCE2, 0x4967, {0xAD, 0x79, 0x90, 0x1E, 0xFD, 0x98, 0xB3, 0xDA}};

constexpr size_t kValueBytes = 520;

// The callback may be null, in which case the text is dropped and the removal goes on.
void Report(ZHFUninstallLogCallback report, const wchar_t* text) {
  if (report != nullptr)
    report(text);
}

// A REG_SZ of HKEY_LOCAL_MACHINE read into 520 bytes; false when it cannot be read.
bool ReadText(const wchar_t* subKey, const wchar_t* valueName, std::wstring* text) {
  ScopedRegKey key;
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, key.GetAddressOf());
  if (opened != ERROR_SUCCESS) {
    // A missing key is an ordinary answer, such as a suite that was never installed, so only other
    // errors are logged.
    if (opened != ERROR_FILE_NOT_FOUND)
      FileLog("RegOpenKeyEx error ");
    return false;
  }
  // Room for 520 / 2 = 260 characters plus one. The size passed to the query leaves out that last
  // element, which stays zero and ends the text even if the stored value has no terminator.
  wchar_t buffer[kValueBytes / sizeof(char16_t) + 1] = {};
  DWORD size = static_cast<DWORD>(kValueBytes / sizeof(char16_t) * sizeof(wchar_t));
  DWORD type = 0;
  const LSTATUS read = RegQueryValueExW(key.Get(), valueName, nullptr, &type,
                                        reinterpret_cast<LPBYTE>(buffer), &size);
  if (read != ERROR_SUCCESS || type != REG_SZ) {
    FileLog("RegQueryValueEx error ");
    return false;
  }
  *text = buffer;
  return true;
}

// The service's folder as the registry gives it, only when it names an absolute folder: a
// relative one would be found differently by the check and by the start. The separator is added
// when the value lacks it.
std::wstring ServiceProgram(const std::wstring& folder) {
  // The length test comes first, so the three index reads stay in range. "C:\Fan" passes and
  // becomes "C:\Fan\KovoFanControlService.exe"; "Fan", "C:" and "\\host\share" give an empty
  // result.
  const bool absolute = folder.size() >= 3 && iswalpha(folder[0]) && folder[1] == L':' &&
                        (folder[2] == L'\\' || folder[2] == L'/');
  if (!absolute)
    return std::wstring();
  std::wstring program = folder;
  if (program.back() != L'\\' && program.back() != L'/')
    program += L'\\';
  return program + L"KovoFanControlService.exe";
}

}  // namespace

BOOL OnUninstall(ZHFUninstallLogCallback report) {
  Report(report, L"Start OnUninstall");

  wchar_t keyPath[kRegistryKeyTreePathCapacity] = {};
  const GUID& id = BoardDeskUpdateClientId;
  swprintf_s(keyPath, kRegistryKeyTreePathCapacity,
             L"SOFTWARE\\KOVO\\Update\\Clients\\{%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%"
             L"02hhX%02hhX%02hhX}",
             id.Data1, id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
             id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  Report(report, DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, keyPath) != 0
                     ? L"RegDeleteUpdateClient Success"
                     : L"RegDeleteUpdateClient Fail");

  std::wstring suitePath;
  const bool suitePresent =
      ReadText(L"SOFTWARE\\WOW6432Node\\KOVO\\TELLAR_II", L"ExeName", &suitePath);
  std::wstring serviceFolder;
  // The result can be ignored: on failure the folder stays empty, and ServiceProgram then returns
  // an empty path.
  ReadText(L"SOFTWARE\\WOW6432Node\\KOVO\\KovoFanService", L"Path", &serviceFolder);
  const bool servicePresent = ServiceExists(L"KovoFanControlService");
  const std::wstring program = ServiceProgram(serviceFolder);

  FileLog("[OnUninstall] Tellar3 Existed = %d", suitePresent ? 1 : 0);
  Report(report, suitePresent ? L"Tellar3 Existed == True" : L"Tellar3 Existed == False");
  FileLog("[OnUninstall] Tellar3 Path = %ls", suitePath.c_str());
  FileLog("[OnUninstall] FanCtrlSvc Existed = %d", servicePresent ? 1 : 0);
  Report(report, servicePresent ? L"FanCtrlSvc Existed == True" : L"FanCtrlSvc Existed == False");
  FileLog("[OnUninstall] FanCtrlSvc Path = %ls", program.c_str());

  // An installed suite keeps the service, and without a service there is nothing to unregister;
  // both count as success.
  if (suitePresent || !servicePresent) {
    Report(report, L"Uninstall Return True");
    return TRUE;
  }
  FileLog("Start to Uninstall KovoFanControlService");
  uint32_t exitCode = 0;
  // An empty path skips the start and falls through to the failure reports below.
  if (!program.empty() && RunProgramAndWait(program.c_str(), L"/UnregServer", &exitCode)) {
    FileLog("Launch Uninstall FanCtrlSvc Successfully.");
    Report(report, L"Launch Uninstall FanCtrlSvc Successfully.");
    FileLog("End. (exitCode=%lu -> %d)", exitCode, exitCode == 0 ? 1 : 0);
    Report(report, exitCode == 0 ? L"Uninstall Return True" : L"Uninstall Return False");
    return exitCode == 0 ? TRUE : FALSE;
  }
  FileLog("Failed to Uninstall FanCtrlSvc");
  Report(report, L"Failed to Uninstall FanCtrlSvc");
  FileLog("Set exit to -1.");
  Report(report, L"Set exit to -1.");
  FileLog("End. (exitCode=%lu -> %d)", 4294967295u, 0);
  Report(report, L"Uninstall Return False");
  return FALSE;
}

}  // namespace boarddesk
