#include "system_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "plat/machine.h"
#include "win32.h"

namespace usage {
namespace {

// The machine's accounts as the files show them: files of the account that runs the machine's
// services (this process) and of root belong to SYSTEM; anything else is another account.
bool IsSystemOwner(uid_t owner) {
  return owner == 0 || owner == geteuid();
}

std::wstring ReadKeyText(HKEY root, const wchar_t* path, const wchar_t* name) {
  wchar_t buffer[260] = {0};
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  DWORD type = 0;
  if (RegGetValueW(root, path, name, RRF_RT_REG_SZ, &type, buffer, &size) != ERROR_SUCCESS)
    return std::wstring();
  return buffer;
}

}  // namespace

HANDLE CreateDatabaseMutex() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.bInheritHandle = FALSE;
  return CreateMutexW(&attributes, FALSE, L"Global\\DBMutex");
}

LSTATUS FlushKey(HKEY key) {
  // Every registry change of the machine is already written through to its hive file.
  return key != nullptr ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

PathKind InspectPath(const std::wstring& path) {
  struct stat status {};
  // ENOTDIR means that a parent in the path is a plain file, so nothing can exist below it. Other
  // failures, such as denied access, leave the answer open and give Error.
  if (lstat(plat::ToHostPath(path).c_str(), &status) != 0)
    return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Error;
  if (S_ISLNK(status.st_mode))
    return PathKind::Link;
  return S_ISDIR(status.st_mode) ? PathKind::Directory : PathKind::Other;
}

bool OwnedBySystemOrAdministrators(const std::wstring& path) {
  struct stat status {};
  return lstat(plat::ToHostPath(path).c_str(), &status) == 0 && IsSystemOwner(status.st_uid);
}

bool RemoveTreeNoFollow(const std::wstring& path) {
  std::error_code error;
  // remove_all removes a symbolic link itself and never descends through one.
  std::filesystem::remove_all(plat::ToHostPath(path), error);
  return !error;
}

bool CreateProtectedDirectory(const std::wstring& path) {
  const std::string host = plat::ToHostPath(path);
  if (mkdir(host.c_str(), 0700) != 0)
    return false;
  return chmod(host.c_str(), 0700) == 0;
}

bool RemoveEveryoneAccess(const std::wstring& path) {
  const std::string host = plat::ToHostPath(path);
  struct stat status {};
  if (lstat(host.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    return false;
  return chmod(host.c_str(), status.st_mode & 0770 & ~S_IWGRP) == 0;
}

int64_t UnixNow() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // FILETIME counts steps of 100 nanoseconds since 1601, split into two 32-bit halves. Ten million
  // steps make a second, and 11,644,473,600 seconds lie between 1601 and 1970:
  // 116,444,736,010,000,000 steps give 1. Fractions of a second are cut off.
  const uint64_t units = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<int64_t>(units / 10000000ULL) - 11644473600LL;
}

bool UserGeoIso2(std::wstring* region) {
  *region = ReadKeyText(HKEY_CURRENT_USER, L"Control Panel\\International\\Geo", L"Name");
  return !region->empty();
}

std::vector<std::wstring> UserLanguages() {
  std::vector<std::wstring> languages;
  wchar_t buffer[1024] = {0};
  DWORD size = sizeof(buffer) - 2 * sizeof(wchar_t);
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\International\\User Profile", L"Languages",
                   RRF_RT_REG_MULTI_SZ, &type, buffer, &size) != ERROR_SUCCESS)
    return languages;
  for (const wchar_t* entry = buffer; *entry != L'\0'; entry += wcslen(entry) + 1)
    languages.emplace_back(entry);
  return languages;
}

}  // namespace usage
