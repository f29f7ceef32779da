// The process's standard streams as file handles, and what kind of thing a file handle is open
// on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "file_descriptor.h"
#include "file_errors.h"
#include "file_object.h"
#include "handle_table.h"
#include "win32/files.h"

namespace {

// A handle of its own over a copy of the stream's descriptor, made at the first call: closing
// the handle then never closes the stream under the C runtime that also writes to it.
HANDLE MakeStdHandle(int stream) {
  const int flags = fcntl(stream, F_GETFL);
  if (flags < 0)
    return nullptr;
  plat::UniqueFd copy(fcntl(stream, F_DUPFD_CLOEXEC, 3));
  if (!copy.valid())
    return nullptr;
  const int mode = flags & O_ACCMODE;
  return plat::AddHandle(
      std::make_shared<plat::FileObject>(std::move(copy), mode != O_WRONLY, mode != O_RDONLY));
}

}  // namespace

HANDLE GetStdHandle(DWORD stdHandle) {
  return plat::GuardFileCall(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
    int stream = -1;
    if (stdHandle == STD_INPUT_HANDLE)
      stream = STDIN_FILENO;
    else if (stdHandle == STD_OUTPUT_HANDLE)
      stream = STDOUT_FILENO;
    else if (stdHandle == STD_ERROR_HANDLE)
      stream = STDERR_FILENO;
    if (stream < 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return INVALID_HANDLE_VALUE;
    }
    static std::once_flag made[3];
    static HANDLE handles[3] = {};
    std::call_once(made[stream], [stream] { handles[stream] = MakeStdHandle(stream); });
    return handles[stream];
  });
}

DWORD GetFileType(HANDLE file) {
  return plat::GuardFileCall<DWORD>(FILE_TYPE_UNKNOWN, [&]() -> DWORD {
    auto object = plat::LookupFile(file);
    if (!object)
      return FILE_TYPE_UNKNOWN;
    struct stat facts {};
    if (fstat(object->fd(), &facts) != 0) {
      plat::FailWithErrno(errno);
      return FILE_TYPE_UNKNOWN;
    }
    SetLastError(ERROR_SUCCESS);
    if (S_ISCHR(facts.st_mode))
      return FILE_TYPE_CHAR;
    if (S_ISFIFO(facts.st_mode) || S_ISSOCK(facts.st_mode))
      return FILE_TYPE_PIPE;
    if (S_ISREG(facts.st_mode) || S_ISDIR(facts.st_mode))
      return FILE_TYPE_DISK;
    return FILE_TYPE_UNKNOWN;
  });
}
