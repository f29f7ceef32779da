// FindFirstFileW and friends. The folder is read once when the search starts; the find handle
// is an entry of the kernel object table that hands out the matches one by one.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_errors.h"
#include "file_facts.h"
#include "file_paths.h"
#include "file_wildcard.h"
#include "handle_table.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "win32/files.h"

namespace plat {
namespace {

// Holds the sorted results of one search and a cursor into them. The list never changes after
// construction, so files created or deleted later do not show up in a running search. The mutex
// guards the cursor, so threads sharing a handle each get a different entry.
class FindObject : public KernelObject {
 public:
  explicit FindObject(std::vector<WIN32_FIND_DATAW> matches) : matches_(std::move(matches)) {}

  bool Next(WIN32_FIND_DATAW* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (next_ >= matches_.size())
      return false;
    *data = matches_[next_++];
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<WIN32_FIND_DATAW> matches_;
  size_t next_ = 0;
};

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

WIN32_FIND_DATAW FindDataOf(const std::wstring& name, const FileFacts& facts) {
  // Value-initialization zeroes the fields not set below, among them the short name.
  WIN32_FIND_DATAW data{};
  data.dwFileAttributes = facts.attributes;
  data.ftCreationTime = facts.creationTime;
  data.ftLastAccessTime = facts.lastAccessTime;
  data.ftLastWriteTime = facts.lastWriteTime;
  SplitSize(facts.size, &data.nFileSizeHigh, &data.nFileSizeLow);
  // Names too long for the fixed array are cut to MAX_PATH - 1 characters, which leaves room for
  // the terminating null.
  size_t length = std::min<size_t>(name.size(), MAX_PATH - 1);
  std::wmemcpy(data.cFileName, name.data(), length);
  data.cFileName[length] = L'\0';
  return data;
}

// NTFS lists "." and ".." first and the rest in the order of upper-cased names.
bool ListsBefore(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
  auto rank = [](const WIN32_FIND_DATAW& entry) {
    if (std::wcscmp(entry.cFileName, L".") == 0)
      return 0;
    if (std::wcscmp(entry.cFileName, L"..") == 0)
      return 1;
    return 2;
  };
  if (rank(a) != rank(b))
    return rank(a) < rank(b);
  std::wstring left = ToLower(a.cFileName);
  std::wstring right = ToLower(b.cFileName);
  if (left != right)
    return left < right;
  // Names that differ only in case still need a fixed order, so that the result does not depend on
  // the order in which readdir delivers them.
  return std::wcscmp(a.cFileName, b.cFileName) < 0;
}

// The matches of a search, or a Windows error.
DWORD CollectMatches(std::wstring_view fileName, bool caseSensitive,
                     std::vector<WIN32_FIND_DATAW>* matches) {
  std::wstring folder;
  std::wstring pattern;
  SplitLastComponent(fileName, &folder, &pattern);
  // A path that ends in a separator, such as "C:\a\", names no entry to look for.
  if (pattern.empty())
    return ERROR_FILE_NOT_FOUND;
  // A bare pattern searches the current folder. The path is made full so that IsDriveRoot also
  // recognizes a root reached through a relative name or "..".
  std::wstring fullFolder = FullWindowsPath(folder.empty() ? std::wstring(L".") : folder);
  const bool atDriveRoot = IsDriveRoot(fullFolder);
  std::string hostFolder = ToHostPath(fullFolder);

  UniqueDir dir(opendir(hostFolder.c_str()));
  if (!dir) {
    if (errno == ENOENT || errno == ENOTDIR)
      return ERROR_PATH_NOT_FOUND;
    return WindowsErrorFromErrno(errno, hostFolder);
  }
  while (dirent* entry = readdir(dir.get())) {
    const bool dotEntry =
        std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0;
    // A drive root has no parent to list, but the host folder behind it still returns both dot
    // entries.
    if (dotEntry && atDriveRoot)
      continue;
    // The converted name serves for matching and for the result; the lookup below uses the raw
    // d_name, which is exactly what the host file system knows.
    std::wstring name = FromUtf8(entry->d_name);
    if (!MatchesWildcard(name, pattern, caseSensitive))
      continue;
    FileFacts facts;
    // An entry that went away since the folder was read is not listed.
    if (ReadFileFacts(hostFolder + "/" + entry->d_name, &facts) != 0)
      continue;
    matches->push_back(FindDataOf(name, facts));
  }
  // An empty result is an error, so a FindObject is never built without a first entry.
  if (matches->empty())
    return ERROR_FILE_NOT_FOUND;
  std::sort(matches->begin(), matches->end(), ListsBefore);
  return ERROR_SUCCESS;
}

// Accepts only handles made by a search; a file handle is found in the table but fails the cast
// and gives ERROR_INVALID_HANDLE. The shared pointer keeps the search alive while a caller uses
// it, even if FindClose runs on another thread.
std::shared_ptr<FindObject> LookupFind(HANDLE handle) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (!object)
    return nullptr;
  auto find = std::dynamic_pointer_cast<FindObject>(object);
  if (!find)
    SetLastError(ERROR_INVALID_HANDLE);
  return find;
}

HANDLE FailFind(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

}  // namespace
}  // namespace plat

using plat::FailWith;
using plat::GuardFileCall;

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
  return FindFirstFileExW(fileName, FindExInfoStandard, findData, FindExSearchNameMatch, nullptr,
                          0);
}

// The short-name field stays empty at every level, and the directory limit is only advice, as
// on the file systems that do not support it: callers look at the attributes.
HANDLE FindFirstFileExW(LPCWSTR fileName, FINDEX_INFO_LEVELS infoLevel, LPVOID findData,
                        FINDEX_SEARCH_OPS searchOp, LPVOID searchFilter, DWORD additionalFlags) {
  return GuardFileCall(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
    if (fileName == nullptr || findData == nullptr || searchFilter != nullptr ||
        (infoLevel != FindExInfoStandard && infoLevel != FindExInfoBasic))
      return plat::FailFind(ERROR_INVALID_PARAMETER);
    if (searchOp != FindExSearchNameMatch && searchOp != FindExSearchLimitToDirectories)
      return plat::FailFind(ERROR_NOT_SUPPORTED);
    std::vector<WIN32_FIND_DATAW> matches;
    const bool caseSensitive = (additionalFlags & FIND_FIRST_EX_CASE_SENSITIVE) != 0;
    if (DWORD error = plat::CollectMatches(fileName, caseSensitive, &matches);
        error != ERROR_SUCCESS)
      return plat::FailFind(error);
    auto find = std::make_shared<plat::FindObject>(std::move(matches));
    // The result can be ignored because CollectMatches succeeded and so there is at least one
    // match. The cursor now stands at the second entry, where FindNextFileW continues.
    find->Next(static_cast<LPWIN32_FIND_DATAW>(findData));
    HANDLE handle = plat::AddHandle(find);
    SetLastError(ERROR_SUCCESS);
    return handle;
  });
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW findData) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    auto object = plat::LookupFind(find);
    if (!object)
      return FALSE;
    if (findData == nullptr)
      return FailWith(ERROR_INVALID_PARAMETER);
    // The cursor stays at the end, so every further call fails with ERROR_NO_MORE_FILES too. The
    // handle remains open until FindClose.
    if (!object->Next(findData))
      return FailWith(ERROR_NO_MORE_FILES);
    return TRUE;
  });
}

BOOL FindClose(HANDLE find) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    // The type check comes first so that a file handle passed here by mistake is refused and not
    // closed. RemoveHandle can still fail if another thread closes the search between the two
    // calls.
    if (!plat::LookupFind(find))
      return FALSE;
    if (!plat::RemoveHandle(find))
      return FailWith(ERROR_INVALID_HANDLE);
    return TRUE;
  });
}
