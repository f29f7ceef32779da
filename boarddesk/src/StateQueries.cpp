// The front end's polls of BoardDesk's process-wide state and facts.
#include <cstring>
#include <string>
#include <vector>

#include "BoardDesk.h"
#include "BoardDeskState.h"
#include "FileLog.h"
#include "win32.h"
#include "win32/owners.h"

using boarddesk::FileLog;

namespace {

// One limit serves three things: the key path and the value name must both be shorter than 260
// characters, and at most 260 wide characters of data are read.
constexpr size_t kDebugValueCharacters = 260;

// "CheckDebugMode" answers with the rights of the service, for whoever sends it: it reads only
// the maker's own keys, never a path that climbs out of them.
bool IsAllowedDebugKey(const std::wstring& path) {
  // The trailing backslash is part of the match, so a sibling such as SOFTWARE\KOVOX\A does not
  // pass as one of these roots.
  static const std::wstring kRoots[] = {L"SOFTWARE\\KOVO\\", L"SOFTWARE\\WOW6432Node\\KOVO\\"};
  for (const std::wstring& root : kRoots) {
    // The comparison ignores case, as registry key names do, and the size test refuses a root with
    // nothing after it.
    if (path.size() <= root.size() || _wcsnicmp(path.c_str(), root.c_str(), root.size()) != 0)
      continue;
    // The rest of the path is checked one component at a time. For SOFTWARE\KOVO\A\..\B the loop
    // accepts "A", then meets ".." and refuses the whole path. An empty component, from a doubled
    // or trailing backslash, is refused too.
    size_t start = root.size();
    while (true) {
      const size_t end = path.find(L'\\', start);
      const std::wstring part = path.substr(start, end == std::wstring::npos ? end : end - start);
      if (part.empty() || part == L"." || part == L"..")
        return false;
      if (end == std::wstring::npos)
        return true;
      start = end + 1;
    }
  }
  return false;
}

std::wstring ReadDebugValue(const std::wstring& path, const std::wstring& name) {
  if (path.size() >= kDebugValueCharacters || name.size() >= kDebugValueCharacters ||
      !IsAllowedDebugKey(path))
    return std::wstring();
  ScopedRegKey key;
  const LSTATUS opened =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, key.GetAddressOf());
  if (opened != ERROR_SUCCESS) {
    if (opened != ERROR_FILE_NOT_FOUND)
      FileLog("RegOpenKeyEx error ");
    return std::wstring();
  }
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(kDebugValueCharacters * sizeof(wchar_t));
  std::vector<wchar_t> text(kDebugValueCharacters + 1, L'\0');
  const LSTATUS read = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type,
                                        reinterpret_cast<LPBYTE>(text.data()), &size);
  if (read != ERROR_SUCCESS) {
    FileLog("RegQueryValueEx error ");
    return std::wstring();
  }
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD value = 0;
    std::memcpy(&value, text.data(), sizeof(value));
    return std::to_wstring(value);
  }
  if (type != REG_SZ)
    return std::wstring();
  text[kDebugValueCharacters - 1] = L'\0';
  return std::wstring(text.data());
}

}  // namespace

HRESULT BoardDesk::DoCheckSystemResume(IZHFLibrary*, KovoValueSet*, KovoValueSet* response) {
  Log(6, L"[DoCheckSystemResume] start CheckSystemResume ===");
  // Reading and clearing are one atomic step, so each suspend mark is reported to one poll only;
  // the next poll gets false unless the flag has been set again.
  const bool resumed = boarddesk::SuspendFlag().exchange(0) == 1;
  Log(6, resumed ? L"[DoCheckSystemResume] Resume: TRUE" : L"[DoCheckSystemResume] Resume: FALSE");
  response->SetBool("check_SystemResume", resumed);
  return 0;
}

HRESULT BoardDesk::DoCheckVXServiceRestart(IZHFLibrary*, KovoValueSet*, KovoValueSet* response) {
  Log(6, L"[DoCheckVXServiceRestart] start CheckVXServiceRestart ===");
  // This follows the same read-once rule as the resume flag: the first poll after the marker is
  // set gets true and resets it.
  const bool restarted = boarddesk::RestartMarker().exchange(0) == 1;
  Log(6, restarted ? L"[DoCheckVXServiceRestart] m_bInitializedFlag = TRUE"
                   : L"[DoCheckVXServiceRestart] m_bInitializedFlag = FALSE");
  response->SetBool("check_VxServiceRestart", restarted);
  return 0;
}

HRESULT BoardDesk::DoGetFeatures(IZHFLibrary*, KovoValueSet*, KovoValueSet* response) {
  Log(6, L"[DoGetFeatures] start GetFeatures ===");
  // Only the lowest bit is given out here: a feature word of 3 answers 1, and 2 answers 0.
  // DoGetType40Info returns the whole word.
  response->SetInt("features", static_cast<int32_t>(boarddesk::FeatureWord() & 1u));
  Log(6, L"[DoGetFeatures] END GetFeatures ===");
  return 0;
}

HRESULT BoardDesk::DoGetType40Info(IZHFLibrary*, KovoValueSet* request, KovoValueSet* response) {
  FileLog("DoGetType40Info");
  Log(6, L"[DoGetType40Info] start GetType40Info ===");
  // A missing request or "Type40" child leaves the question empty, which matches nothing below, so
  // the reply gets no "features" and the result is still 0.
  const KovoValueSet* type40 = request != nullptr ? request->GetChild("Type40") : nullptr;
  const std::wstring info = type40 != nullptr ? type40->GetWString("Info") : std::wstring();
  const uint32_t features = boarddesk::FeatureWord();
  FileLog("[DoGetType40Info] information = %ls", info.c_str());
  FileLog("[DoGetType40Info] features = %d", static_cast<int>(features));
  if (info == L"features") {
    FileLog("[DoGetType40Info] reply features %d", static_cast<int>(features));
    response->SetInt("features", static_cast<int32_t>(features));
  }
  FileLog("END DoGetType40Info");
  return 0;
}

HRESULT BoardDesk::DoCheckDebugMode(IZHFLibrary*, KovoValueSet* request, KovoValueSet* response) {
  Log(6, L"[DoCheckDebugMode] start CheckDeubgMode ===");
  const KovoValueSet* debug = request != nullptr ? request->GetChild("DebugMode") : nullptr;
  const std::wstring path = debug != nullptr ? debug->GetWString("DebugPath") : std::wstring();
  const std::wstring name = debug != nullptr ? debug->GetWString("DebugKey") : std::wstring();
  const std::wstring value = ReadDebugValue(path, name);
  std::string key;
  // The reply travels under the requested value name itself, narrowed by keeping the low byte of
  // each character. ASCII names survive unchanged, while U+0141 would turn into "A".
  for (wchar_t c : name)
    key.push_back(static_cast<char>(c & 0xFF));
  // A name longer than the wire's one-byte key length has no answer to travel under.
  if (key.size() <= KovoValueSet::kMaxKeyLength)
    response->SetWString(key, value);
  Log(6, L"[DoCheckDebugMode] %S = %ls", key.c_str(), value.c_str());
  Log(6, L"[DoCheckDebugMode] END DoCheckDebugMode === ");
  return 0;
}
