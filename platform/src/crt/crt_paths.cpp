/*
 * Sorts narrow paths into Windows and host ones and converts either kind to a host path, where a
 * leading slash alone decides that ToHostPath is skipped.
 */
#include "crt_paths.h"

#include <cstring>

#include "plat/machine.h"
#include "plat/text.h"

namespace plat::crt {

bool LooksLikeWindowsPath(const char* path) {
  if (path == nullptr)
    return false;
  const bool drive =
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
  return drive || std::strchr(path, '\\') != nullptr;
}

std::string HostPathOf(const char* path) {
  // Unlike LooksLikeWindowsPath, both overloads need a non-null path.
  if (path[0] == '/')
    return path;
  return ToHostPath(FromUtf8(path));
}

std::string HostPathOf(const wchar_t* path) {
  if (path[0] == L'/')
    return ToUtf8(path);
  return ToHostPath(path);
}

}  // namespace plat::crt
