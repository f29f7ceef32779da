#include "system_calls.h"

#include "win32.h"

namespace usage {
namespace {

// SYSTEM and the Administrators own the mutex; every account may open, wait on and release it.
constexpr wchar_t kSharedMutexAccess[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100001;;;WD)";
// Folders that only SYSTEM and the Administrators may change.
constexpr wchar_t kServiceOnly[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// One entry that is not a folder to descend into: a link goes as itself, whatever it names (a
// link to a folder is removed as a folder is), and a read-only file is made writable first.
bool RemoveEntry(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return DeleteFileW(path.c_str()) || RemoveDirectoryW(path.c_str());
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return DeleteFileW(path.c_str()) != FALSE;
}

bool SameSid(PSID sid, const wchar_t* text) {
  ScopedLocalBlock<PSID> other;
  return sid != nullptr && ConvertStringSidToSidW(text, other.GetAddressOf()) &&
         EqualSid(sid, other.Get());
}

}  // namespace

HANDLE CreateDatabaseMutex() {
  ScopedLocalBlock<PSECURITY_DESCRIPTOR> descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kSharedMutexAccess, SDDL_REVISION_1,
                                                            descriptor.GetAddressOf(), nullptr))
    return nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.Get(), FALSE};
  return CreateMutexW(&attributes, FALSE, L"Global\\DBMutex");
}

LSTATUS FlushKey(HKEY key) {
  return RegFlushKey(key);
}

PathKind InspectPath(const std::wstring& path) {
  // A link is reported as one even when what it names is gone.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return IsMissing(GetLastError()) ? PathKind::Missing : PathKind::Error;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return PathKind::Link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::Other;
}

bool OwnedBySystemOrAdministrators(const std::wstring& path) {
  PSID owner = nullptr;
  ScopedLocalBlock<PSECURITY_DESCRIPTOR> descriptor;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, descriptor.GetAddressOf()) != ERROR_SUCCESS)
    return false;
  return SameSid(owner, L"S-1-5-32-544") || SameSid(owner, L"S-1-5-18");
}

bool RemoveTreeNoFollow(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return IsMissing(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return RemoveEntry(path, attributes);
  WIN32_FIND_DATAW found{};
  ScopedFindHandle find(FindFirstFileW((path + L"\\*").c_str(), &found));
  bool removed = find.IsValid();
  while (removed) {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..")
      removed = RemoveTreeNoFollow(path + L"\\" + name);
    if (!FindNextFileW(find.Get(), &found))
      break;
  }
  find.Reset();
  return removed && RemoveDirectoryW(path.c_str()) != FALSE;
}

bool CreateProtectedDirectory(const std::wstring& path) {
  ScopedLocalBlock<PSECURITY_DESCRIPTOR> descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kServiceOnly, SDDL_REVISION_1,
                                                            descriptor.GetAddressOf(), nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.Get(), FALSE};
  return CreateDirectoryW(path.c_str(), &attributes) != FALSE;
}

bool RemoveEveryoneAccess(const std::wstring& path) {
  PACL dacl = nullptr;
  ScopedLocalBlock<PSECURITY_DESCRIPTOR> descriptor;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, descriptor.GetAddressOf()) != ERROR_SUCCESS ||
      dacl == nullptr)
    return false;
  ACL_SIZE_INFORMATION size{};
  if (!GetAclInformation(dacl, &size, sizeof(size), AclSizeInformation))
    return false;
  std::vector<BYTE> kept(size.AclBytesInUse + sizeof(ACL));
  PACL copy = reinterpret_cast<PACL>(kept.data());
  if (!InitializeAcl(copy, static_cast<DWORD>(kept.size()), ACL_REVISION))
    return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)))
      return false;
    if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
        SameSid(reinterpret_cast<PSID>(&ace->SidStart), L"S-1-1-0"))
      continue;
    if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
        !AddAccessAllowedAceEx(copy, ACL_REVISION, ace->Header.AceFlags, ace->Mask,
                               reinterpret_cast<PSID>(&ace->SidStart)))
      return false;
  }
  return SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, copy, nullptr) == ERROR_SUCCESS;
}

int64_t UnixNow() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const uint64_t units = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<int64_t>(units / 10000000ULL) - 11644473600LL;
}

bool UserGeoIso2(std::wstring* region) {
  wchar_t buffer[100] = {0};
  if (GetGeoInfoW(GetUserGeoID(GEOCLASS_NATION), GEO_ISO2, buffer, 100, 0) == 0)
    return false;
  *region = buffer;
  return true;
}

std::vector<std::wstring> UserLanguages() {
  std::vector<std::wstring> languages;
  ULONG count = 0;
  ULONG size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0)
    return languages;
  std::vector<wchar_t> buffer(size + 1, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size))
    return languages;
  for (const wchar_t* entry = buffer.data(); *entry != L'\0'; entry += wcslen(entry) + 1)
    languages.emplace_back(entry);
  return languages;
}

}  // namespace usage
