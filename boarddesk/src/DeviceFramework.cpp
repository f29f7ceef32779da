// The maker's device framework: its socket server kept running, its local HTTP server's port,
// and the devices registered with its HTTP component.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "BoardDesk.h"
#include "FileLog.h"
#include "ProcessUtilities.h"
#include "win32.h"
#include "win32/owners.h"

namespace {

// LaunchProgram gets this path only when the server is not running and the SDK's version is in the
// registry.
constexpr const wchar_t* kSocketServer =
    L"C:\\Program Files "
    L"(x86)\\KOVO\\BrisvelDevice\\dll\\BrisvelSocketServer\\BrisvelSocketServer.exe";
constexpr const wchar_t* kFramework =
    L"C:\\Program Files (x86)\\KOVO\\BrisvelDevice\\kovo_framework.exe";
// Used when HTTPPort is missing or empty. The log line in DoCheckFrameworkReady spells the number
// out, so the two must change together.
constexpr uint32_t kDefaultPort = 1042;

// Parses as std::stoi does: leading blanks and a sign are accepted and reading stops at the first
// other character, so "1042abc" gives 1042. Text without digits, or a value beyond 32 bits,
// throws, and DoCheckFrameworkReady catches it. The result is not limited to valid port numbers.
int32_t PortOf(const std::wstring& text) {
  const wchar_t* start = text.c_str();
  wchar_t* end = nullptr;
  // wcstoll reports overflow through errno but does not clear it on success, so a stale ERANGE
  // would make a good number look out of range.
  errno = 0;
  const long long value = std::wcstoll(start, &end, 10);
  if (end == start)
    throw std::invalid_argument("invalid stoi argument");
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
    throw std::out_of_range("stoi argument out of range");
  return static_cast<int32_t>(value);
}

// The first row of the sorted table on the port decides; a table that cannot be read, or no row
// on the port, means that nothing listens.
bool IsListening(int64_t port) {
  // Sized for one row at first. When that is too small, the call stores the needed byte count in
  // size and is repeated once; if the table has grown again by then, the second call fails and the
  // answer is false.
  std::vector<uint8_t> buffer(sizeof(MIB_TCPTABLE2));
  ULONG size = static_cast<ULONG>(buffer.size());
  ULONG result = GetTcpTable2(reinterpret_cast<PMIB_TCPTABLE2>(buffer.data()), &size, TRUE);
  if (result == ERROR_INSUFFICIENT_BUFFER) {
    buffer.assign(size, 0);
    result = GetTcpTable2(reinterpret_cast<PMIB_TCPTABLE2>(buffer.data()), &size, TRUE);
  }
  if (result != ERROR_SUCCESS)
    return false;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE2*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW2& row = table->table[i];
    // The port sits in the low 16 bits in network byte order, so its two bytes are swapped. Port
    // 1042 is 0x0412 and reads as 0x1204 here; the swap gives 0x0412 again.
    const uint16_t local =
        static_cast<uint16_t>(((row.dwLocalPort & 0xFF) << 8) | ((row.dwLocalPort >> 8) & 0xFF));
    // The comparison is made in 64 bits, so a port outside 0 to 65535 matches no row. 70000 does
    // not wrap round to 4464.
    if (local == port)
      return row.dwState == MIB_TCP_STATE_LISTEN;
  }
  return false;
}

// A REG_SZ of the device's key read into 260 characters; false when it cannot be read.
bool ReadDeviceValue(const std::wstring& key, const wchar_t* name, std::wstring* value) {
  ScopedRegKey opened;
  const LSTATUS status =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, opened.GetAddressOf());
  if (status != ERROR_SUCCESS) {
    if (status != ERROR_FILE_NOT_FOUND)
      boarddesk::FileLog("RegOpenKeyEx error ");
    return false;
  }
  wchar_t buffer[261] = {};
  DWORD size = 260 * sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS read =
      RegQueryValueExW(opened.Get(), name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  if (read != ERROR_SUCCESS) {
    boarddesk::FileLog("RegQueryValueEx error ");
    return false;
  }
  // A value that reads is there, whatever its type; only a text type has a text to answer.
  buffer[259] = L'\0';
  const bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
  *value = text ? buffer : L"";
  return true;
}

}  // namespace

// Starts at most one program. A running server needs nothing; otherwise an installed SDK, known by
// its non-empty version, gets the server started even if the framework runs. Without the SDK, the
// framework is started unless it is already running. A failed launch is only logged and still
// returns 0; an exception returns 1.
HRESULT BoardDesk::DoCheckBrisvelSocketServer(IZHFLibrary* caller, KovoValueSet*, KovoValueSet*) {
  try {
    Log(6, L"[TellarPluginService] DoCheckBrisvelSocketServer");
    const bool server = boarddesk::GetProcessIdByName(L"BrisvelSocketServer.exe") != 0;
    const bool framework = boarddesk::GetProcessIdByName(L"kovo_framework.exe") != 0;
    const std::wstring sdk = boarddesk::GetRegistryString(
        L"SOFTWARE\\WOW6432Node\\KOVO\\BrisvelSDK\\MainSDK", L"Version");
    Log(6, framework ? L"[TellarPluginService] kovo_framework.exe exist"
                     : L"[TellarPluginService] kovo_framework.exe not found");
    if (server) {
      Log(6, L"[TellarPluginService] BrisvelDevice.exe exist");
    } else if (!sdk.empty()) {
      Log(6, L"[TellarPluginService] BrisvelSocketServer.exe not found");
      Log(6, L"[TellarPluginService] Launch BrisvelDevice");
      LogCaller(caller, L"DoCheckBrisvelSocketServer");
      const bool started = boarddesk::LaunchProgram(kSocketServer, L"-run");
      Log(6, L"[TellarPluginService]Launch BrisvelSocketServer : %s", started ? L"true" : L"false");
    } else if (framework) {
      Log(6, L"[TellarPluginService] BrisvelDevice.exe exist");
    } else {
      LogCaller(caller, L"DoCheckBrisvelSocketServer");
      const bool started = boarddesk::LaunchProgram(kFramework, nullptr);
      Log(6, L"[TellarPluginService]Launch Framework : %s", started ? L"true" : L"false");
    }
    Log(6, L"[TellarPluginService] End-DoCheckBrisvelSocketServer");
    return 0;
  } catch (const std::exception&) {
    Log(6, L"[TellarPluginService][DoCheckBrisvelSocketServer] Fail");
    return 1;
  }
}

HRESULT BoardDesk::DoCheckFrameworkReady(IZHFLibrary*, KovoValueSet*, KovoValueSet* response) {
  Log(6, L"[TellarPluginService] DoCheckFrameworkReady");
  try {
    const std::wstring text =
        boarddesk::GetRegistryString(L"SOFTWARE\\WOW6432Node\\KOVO\\BrisvelDevice", L"HTTPPort");
    int64_t port = kDefaultPort;
    if (text.empty()) {
      Log(6, L"[TellarPluginService] No Regedit use HTTPPort : 1042");
    } else {
      port = PortOf(text);
      Log(6, L"[TellarPluginService] Regedit HTTPPort : %ls", text.c_str());
    }
    const bool ready = IsListening(port);
    Log(6, L"[TellarPluginService] Check Framework Tcp %s", ready ? L"true" : L"false");
    response->SetBool("result", ready);
  } catch (const std::exception& error) {
    Log(6, L"[TellarPluginService][DoCheckFrameworkReady]Exception: %S", error.what());
  } catch (...) {
    Log(6, L"[TellarPluginService][DoCheckFrameworkReady]Other Exception");
  }
  Log(6, L"[TellarPluginService] End-DoCheckFrameworkReady");
  return 0;
}

// Looks up one device below the component's key, or the component's own key when HTMLInfo or its
// BrisvelHttp value is absent or empty. It returns 0 in either case, and the three response values
// are written even when nothing was found.
HRESULT BoardDesk::DoGetHTMLSupport(IZHFLibrary*, KovoValueSet* request, KovoValueSet* response) {
  Log(6, L"[DoGetHTMLSupport] start GetHTMLSupport ===");
  const KovoValueSet* info = request->GetChild("HTMLInfo");
  const std::wstring device = info != nullptr ? info->GetWString("BrisvelHttp") : std::wstring();
  std::wstring key = L"SOFTWARE\\WOW6432Node\\KOVO\\BrisvelHttp";
  if (!device.empty())
    key += L"\\" + device;
  std::wstring displayName;
  std::wstring version;
  // Stays false, with both strings empty, when the id is refused below or the key would be longer
  // than 259 characters.
  bool supported = false;
  // A device id is one key below the component's: a separator would reach further.
  if (key.size() <= 259 && device.find(L'\\') == std::wstring::npos) {
    // DisplayName alone decides support. A missing Version leaves that string empty and changes
    // nothing else.
    supported = ReadDeviceValue(key, L"DisplayName", &displayName);
    ReadDeviceValue(key, L"Version", &version);
  }
  Log(5, L"[DoGetHTMLSupport] BrisvelHttp deviceID = %ls", device.c_str());
  response->SetWString("IsHTTPSupported", supported ? L"true" : L"false");
  response->SetWString("DisplayName", displayName);
  response->SetWString("Version", version);
  Log(5, L"[DoGetHTMLSupport] isHTTPSupport = %ls", supported ? L"true" : L"false");
  Log(5, L"[DoGetHTMLSupport] Device DisplayName = %ls", displayName.c_str());
  Log(5, L"[DoGetHTMLSupport] Device Version = %ls", version.c_str());
  Log(5, L"[DoGetHTMLSupport] END DoGetHTMLSupport === ");
  return 0;
}
