/*
 * Translates host errno values into Windows error codes and stores them as the last error.
 * WindowsErrorFromErrno holds the mapping, and for a missing entry it asks ParentFolderExists
 * whether the folder is gone too. That question is a new stat call made after the failure, so it
 * describes the folder tree at that later moment.
 */
#include "file_errors.h"

#include <sys/stat.h>

#include <cerrno>

namespace plat {
namespace {

constexpr DWORD kErrorNotSameDevice = 17;
constexpr DWORD kErrorDiskFull = 112;

}  // namespace

bool ParentFolderExists(const std::string& hostPath) {
  std::string::size_type slash = hostPath.find_last_of('/');
  // A name without a slash is relative to the current folder, which counts as existing. For `/a`
  // the parent is `/`, not an empty string; for `/a/b` it is `/a`.
  if (slash == std::string::npos)
    return true;
  std::string parent = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
  struct stat facts {};
  return stat(parent.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

DWORD WindowsErrorFromErrno(int error, const std::string& hostPath) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      // Without a path, as for calls on an open descriptor, there is no folder to examine.
      if (hostPath.empty())
        return ERROR_FILE_NOT_FOUND;
      return ParentFolderExists(hostPath) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EXDEV:
      return kErrorNotSameDevice;
    case EIO:
      return ERROR_GEN_FAILURE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

BOOL FailWithErrno(int error, const std::string& hostPath) {
  SetLastError(WindowsErrorFromErrno(error, hostPath));
  return FALSE;
}

BOOL FailWith(DWORD windowsError) {
  SetLastError(windowsError);
  return FALSE;
}

}  // namespace plat
