// The layer's CreateDirectoryW and CreateFileW take no security attributes and follow links, so
// the checks are made here with the POSIX calls on the host paths of the machine.
#include "private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "win32.h"

namespace kvlog::detail {
namespace {

bool IsPrivateFolder(const struct stat& facts) {
  if (!S_ISDIR(facts.st_mode))
    return false;
  if (facts.st_uid != geteuid() && facts.st_uid != 0)
    return false;
  return (facts.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsUsableComponent(std::wstring_view component) {
  return !component.empty() && component != L"." && component != L".." &&
         component.find(L'/') == std::wstring_view::npos &&
         component.find(L':') == std::wstring_view::npos;
}

}  // namespace

bool PreparePrivateFolder(const std::wstring& base, const std::wstring& relative) {
  if (base.empty() || relative.empty())
    return false;
  std::wstring windowsPath = base;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find(L'\\', start);
    if (end == std::wstring::npos)
      end = relative.size();
    const std::wstring_view component(relative.data() + start, end - start);
    if (!IsUsableComponent(component))
      return false;
    windowsPath.append(L"\\").append(component);
    const std::string host = plat::ToHostPath(windowsPath);
    struct stat facts {};
    if (lstat(host.c_str(), &facts) != 0) {
      if (errno != ENOENT || (mkdir(host.c_str(), 0700) != 0 && errno != EEXIST))
        return false;
      if (lstat(host.c_str(), &facts) != 0)
        return false;
    }
    if (!IsPrivateFolder(facts))
      return false;
    start = end + 1;
  }
  return true;
}

void RemovePlantedEntry(const std::wstring& path) {
  const std::string host = plat::ToHostPath(path);
  struct stat facts {};
  if (lstat(host.c_str(), &facts) != 0)
    return;
  if (S_ISLNK(facts.st_mode) || (S_ISREG(facts.st_mode) && facts.st_nlink > 1))
    unlink(host.c_str());
}

bool IsLink(const std::wstring& path) {
  struct stat facts {};
  return lstat(plat::ToHostPath(path).c_str(), &facts) == 0 && S_ISLNK(facts.st_mode);
}

}  // namespace kvlog::detail
