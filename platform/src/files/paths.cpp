#include "win32/paths.h"

#include <sys/stat.h>
#include <unistd.h>
#include <memory>

#include <climits>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "plat/machine.h"
#include "plat/text.h"

namespace {

std::wstring UserProfile() {
  return L"C:\\Users\\" + plat::MachineUserName();
}

std::wstring ComputerName() {
  const std::shared_ptr<const nlohmann::json> sharedDescription = plat::SharedMachineDescription();
  const nlohmann::json& description = *sharedDescription;
  auto host = description.find("host");
  if (host != description.end() && host->is_object()) {
    auto name = host->find("computerName");
    if (name != host->end() && name->is_string())
      return plat::FromUtf8(name->get<std::string>());
  }
  return L"KOVO-DESKTOP";
}

std::optional<std::wstring> KnownFolder(int csidl) {
  switch (csidl) {
    case CSIDL_DESKTOP:
      return UserProfile() + L"\\Desktop";
    case CSIDL_PERSONAL:
      return UserProfile() + L"\\Documents";
    case CSIDL_APPDATA:
      return UserProfile() + L"\\AppData\\Roaming";
    case CSIDL_LOCAL_APPDATA:
      return UserProfile() + L"\\AppData\\Local";
    case CSIDL_PROFILE:
      return UserProfile();
    case CSIDL_COMMON_APPDATA:
      return L"C:\\ProgramData";
    case CSIDL_COMMON_DOCUMENTS:
      return L"C:\\Users\\Public\\Documents";
    case CSIDL_WINDOWS:
      return L"C:\\Windows";
    case CSIDL_SYSTEM:
      return L"C:\\Windows\\System32";
    case CSIDL_SYSTEMX86:
      return L"C:\\Windows\\SysWOW64";
    case CSIDL_PROGRAM_FILES:
      return plat::ProcessIs32Bit() ? L"C:\\Program Files (x86)" : L"C:\\Program Files";
    case CSIDL_PROGRAM_FILESX86:
      return L"C:\\Program Files (x86)";
    case CSIDL_PROGRAM_FILES_COMMON:
      return plat::ProcessIs32Bit() ? L"C:\\Program Files (x86)\\Common Files"
                                    : L"C:\\Program Files\\Common Files";
    default:
      return std::nullopt;
  }
}

// The variables that every Windows process has, answered for this machine.
std::optional<std::wstring> MachineVariable(std::wstring_view name) {
  static const std::pair<const wchar_t*, int> kFolders[] = {
      {L"APPDATA", CSIDL_APPDATA},
      {L"LOCALAPPDATA", CSIDL_LOCAL_APPDATA},
      {L"USERPROFILE", CSIDL_PROFILE},
      {L"ProgramData", CSIDL_COMMON_APPDATA},
      {L"ALLUSERSPROFILE", CSIDL_COMMON_APPDATA},
      {L"SystemRoot", CSIDL_WINDOWS},
      {L"windir", CSIDL_WINDOWS},
      {L"ProgramFiles", CSIDL_PROGRAM_FILES},
      {L"ProgramFiles(x86)", CSIDL_PROGRAM_FILESX86},
      {L"CommonProgramFiles", CSIDL_PROGRAM_FILES_COMMON},
  };
  for (const auto& [variable, csidl] : kFolders)
    if (plat::EqualsNoCase(name, variable))
      return KnownFolder(csidl);
  if (plat::EqualsNoCase(name, L"ProgramW6432"))
    return L"C:\\Program Files";
  if (plat::EqualsNoCase(name, L"TEMP") || plat::EqualsNoCase(name, L"TMP"))
    return UserProfile() + L"\\AppData\\Local\\Temp";
  if (plat::EqualsNoCase(name, L"SystemDrive") || plat::EqualsNoCase(name, L"HOMEDRIVE"))
    return L"C:";
  if (plat::EqualsNoCase(name, L"PUBLIC"))
    return L"C:\\Users\\Public";
  if (plat::EqualsNoCase(name, L"USERNAME"))
    return plat::MachineUserName();
  if (plat::EqualsNoCase(name, L"COMPUTERNAME"))
    return ComputerName();
  if (plat::EqualsNoCase(name, L"PATH"))
    return L"C:\\Windows\\System32;C:\\Windows";
  return std::nullopt;
}

// Variables set by this process take precedence over the machine's.
std::mutex overridesMutex;
std::map<std::wstring, std::optional<std::wstring>> overrides;

std::optional<std::wstring> LookupVariable(std::wstring_view name) {
  {
    std::lock_guard lock(overridesMutex);
    auto it = overrides.find(plat::ToLower(name));
    if (it != overrides.end())
      return it->second;
  }
  if (auto value = MachineVariable(name))
    return value;
  if (const char* value = std::getenv(plat::ToUtf8(name).c_str()))
    return plat::FromUtf8(value);
  return std::nullopt;
}

// Copies with the Windows result convention of the folder and variable calls: the length without
// the terminator when it fits, else the size needed with it.
DWORD CopyOut(const std::wstring& text, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr || size <= text.size())
    return static_cast<DWORD>(text.size() + 1);
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

void CreateHostFolders(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      partial = path.substr(0, i);
      mkdir(partial.c_str(), 0755);
    }
  }
}

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool IsAbsoluteWindowsPath(const wchar_t* path) {
  return (path[0] != 0 && path[1] == L':') || IsSeparator(path[0]);
}

}  // namespace

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR path) {
  if (path == nullptr)
    return E_INVALIDARG;
  std::optional<std::wstring> folder = KnownFolder(csidl & ~CSIDL_FLAG_CREATE);
  if (!folder || folder->size() >= MAX_PATH) {
    path[0] = 0;
    return E_INVALIDARG;
  }
  if (csidl & CSIDL_FLAG_CREATE)
    CreateHostFolders(plat::ToHostPath(*folder));
  std::wmemcpy(path, folder->c_str(), folder->size() + 1);
  return S_OK;
}

BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create) {
  return SUCCEEDED(SHGetFolderPathW(owner, csidl | (create ? CSIDL_FLAG_CREATE : 0), nullptr,
                                    SHGFP_TYPE_CURRENT, path));
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return CopyOut(L"C:\\Windows\\System32", buffer, size);
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  return CopyOut(L"C:\\Windows", buffer, size);
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  return CopyOut(*LookupVariable(L"TEMP") + L"\\", buffer, size);
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  char host[PATH_MAX];
  if (getcwd(host, sizeof(host)) == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return CopyOut(plat::ToWindowsPath(host), buffer, size);
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (chdir(plat::ToHostPath(path).c_str()) != 0) {
    SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::optional<std::wstring> value = LookupVariable(name);
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return CopyOut(*value, buffer, size);
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(overridesMutex);
  if (value == nullptr)
    overrides[plat::ToLower(name)] = std::nullopt;
  else
    overrides[plat::ToLower(name)] = std::wstring(value);
  return TRUE;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring text = source;
  std::wstring out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text[i] == L'%' ? text.find(L'%', i + 1) : std::wstring::npos;
    if (end != std::wstring::npos && end > i + 1) {
      if (std::optional<std::wstring> value = LookupVariable(text.substr(i + 1, end - i - 1))) {
        out += *value;
        i = end + 1;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  // Unlike the folder calls, this one counts the terminator in both cases.
  if (destination != nullptr && size > out.size())
    std::wmemcpy(destination, out.c_str(), out.size() + 1);
  return static_cast<DWORD>(out.size() + 1);
}

BOOL PathFileExistsW(LPCWSTR path) {
  if (path == nullptr || *path == 0)
    return FALSE;
  struct stat info;
  return stat(plat::ToHostPath(path).c_str(), &info) == 0;
}

BOOL PathRemoveFileSpecW(LPWSTR path) {
  if (path == nullptr || *path == 0)
    return FALSE;
  size_t length = std::wcslen(path);
  size_t start = (length >= 2 && path[1] == L':') ? 2 : 0;  // the drive stays
  size_t last = std::wstring::npos;
  for (size_t i = start; i < length; ++i)
    if (IsSeparator(path[i]))
      last = i;
  if (last == std::wstring::npos) {
    if (start == length)
      return FALSE;
    path[start] = 0;
    return TRUE;
  }
  if (last == start) {  // "C:\file" or "\file": the root stays
    if (path[last + 1] == 0)
      return FALSE;
    path[last + 1] = 0;
    return TRUE;
  }
  path[last] = 0;
  return TRUE;
}

BOOL PathAppendW(LPWSTR path, LPCWSTR more) {
  if (path == nullptr || more == nullptr)
    return FALSE;
  std::wstring joined = path;
  while (IsSeparator(*more))
    ++more;
  if (!joined.empty() && !IsSeparator(joined.back()) && *more != 0)
    joined += L'\\';
  joined += more;
  if (joined.size() >= MAX_PATH)
    return FALSE;
  std::wmemcpy(path, joined.c_str(), joined.size() + 1);
  return TRUE;
}

LPWSTR PathFindFileNameW(LPCWSTR path) {
  if (path == nullptr)
    return nullptr;
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p != 0; ++p)
    if ((IsSeparator(*p) || *p == L':') && p[1] != 0 && !IsSeparator(p[1]))
      name = p + 1;
  return const_cast<LPWSTR>(name);
}

LPWSTR PathCombineW(LPWSTR destination, LPCWSTR dir, LPCWSTR file) {
  if (destination == nullptr || (dir == nullptr && file == nullptr))
    return nullptr;
  std::wstring joined;
  if (file != nullptr && *file != 0 && IsAbsoluteWindowsPath(file)) {
    joined = file;
  } else {
    joined = dir != nullptr ? dir : L"";
    if (file != nullptr && *file != 0) {
      if (!joined.empty() && !IsSeparator(joined.back()))
        joined += L'\\';
      joined += file;
    }
  }
  if (joined.size() >= MAX_PATH) {
    destination[0] = 0;
    return nullptr;
  }
  std::wmemcpy(destination, joined.c_str(), joined.size() + 1);
  return destination;
}

namespace {
BOOL CopyName(const std::wstring& name, LPWSTR buffer, LPDWORD size, bool countTerminator) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (buffer == nullptr || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(countTerminator ? ERROR_INSUFFICIENT_BUFFER : ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::wmemcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size() + (countTerminator ? 1 : 0));
  return TRUE;
}
}  // namespace

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
  return CopyName(plat::MachineUserName(), buffer, size, true);
}

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  return CopyName(ComputerName(), buffer, size, false);
}
