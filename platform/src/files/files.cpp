// CreateFileW and the calls that work on its handles. Handles are entries of the kernel object
// table, so CloseHandle and DuplicateHandle treat them like every other handle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "file_descriptor.h"
#include "file_errors.h"
#include "file_facts.h"
#include "file_object.h"
#include "handle_table.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "posix_access.h"
#include "win32/files.h"

namespace plat {

// Adds a type check to the handle lookup, since the table also holds other kinds of objects. The
// returned shared pointer keeps the FileObject alive for the whole call, even if another thread
// closes the handle meanwhile.
std::shared_ptr<FileObject> LookupFile(HANDLE handle) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (!object)
    return nullptr;
  auto file = std::dynamic_pointer_cast<FileObject>(object);
  if (!file)
    SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

namespace {

constexpr DWORD kErrorNegativeSeek = 131;

struct RequestedAccess {
  bool read = false;
  bool write = false;
  bool appendOnly = false;
};

// Reduces the Windows access mask to three flags. FILE_APPEND_DATA counts as append-only just when
// no full write right comes with it: FILE_APPEND_DATA alone sets write and appendOnly, but
// together with GENERIC_WRITE it gives a plain writer.
RequestedAccess AccessOf(DWORD desiredAccess) {
  RequestedAccess access;
  access.read = (desiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
  bool writesData = (desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
  access.appendOnly = !writesData && (desiredAccess & FILE_APPEND_DATA) != 0;
  access.write = writesData || access.appendOnly;
  return access;
}

// The open flags for an existing file. A handle without data access (device queries, attribute
// reads) needs no permission at all, as on Windows.
int OpenFlagsFor(const RequestedAccess& access) {
  // Keeps the descriptor from leaking into programs started with exec.
  int flags = O_CLOEXEC;
  if (access.read && access.write)
    flags |= O_RDWR;
  else if (access.write)
    flags |= O_WRONLY;
  else if (access.read)
    flags |= O_RDONLY;
  else
    flags |= O_PATH;
  if (access.appendOnly)
    flags |= O_APPEND;
  return flags;
}

int CreateFlagsFor(const RequestedAccess& access) {
  int flags = OpenFlagsFor(access);
  // O_PATH cannot create; a new file opened without data access is opened for reading.
  if ((flags & O_PATH) != 0)
    flags = (flags & ~O_PATH) | O_RDONLY;
  // O_EXCL makes success mean that this call created the file, which OpenFileHandle relies on to
  // set existed.
  return flags | O_CREAT | O_EXCL;
}

HANDLE FailOpen(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

HANDLE OpenFileHandle(LPCWSTR fileName, DWORD desiredAccess, DWORD disposition,
                      DWORD flagsAndAttributes, const SECURITY_ATTRIBUTES* security) {
  if (fileName == nullptr)
    return FailOpen(ERROR_INVALID_PARAMETER);
  if (*fileName == L'\0')
    return FailOpen(ERROR_PATH_NOT_FOUND);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
    return FailOpen(ERROR_INVALID_PARAMETER);
  RequestedAccess access = AccessOf(desiredAccess);
  if (disposition == TRUNCATE_EXISTING && !access.write)
    return FailOpen(ERROR_INVALID_PARAMETER);

  bool descriptorValid = true;
  const std::optional<mode_t> securityMode =
      security::ModeForNewObject(security, security::ObjectClass::kFile, &descriptorValid);
  if (!descriptorValid)
    return FailOpen(ERROR_INVALID_SECURITY_DESCR);
  const std::string hostPath = ToHostPath(fileName);
  const mode_t newFileMode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
  const bool mayCreate =
      disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;

  UniqueFd fd;
  bool existed = true;
  if (mayCreate) {
    // O_EXCL never follows a link planted at the name.
    // A file with a descriptor starts owner-only until its own mode is set, so no one else can
    // open it in between.
    fd = UniqueFd(
        ::open(hostPath.c_str(), CreateFlagsFor(access), securityMode ? 0600 : newFileMode));
    if (fd.valid()) {
      existed = false;
      if (securityMode) {
        mode_t mode = *securityMode;
        if (flagsAndAttributes & FILE_ATTRIBUTE_READONLY)
          mode &= ~0222;
        if (fchmod(fd.get(), mode) != 0) {
          const DWORD error = WindowsErrorFromErrno(errno, hostPath);
          ::unlink(hostPath.c_str());
          return FailOpen(error);
        }
      }
    } else if (errno != EEXIST) {
      return FailOpen(WindowsErrorFromErrno(errno, hostPath));
    } else if (disposition == CREATE_NEW) {
      return FailOpen(ERROR_FILE_EXISTS);
    }
  }
  if (!fd.valid()) {
    const int noFollow = (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0 ? O_NOFOLLOW : 0;
    fd = UniqueFd(::open(hostPath.c_str(), OpenFlagsFor(access) | noFollow));
    if (!fd.valid())
      return FailOpen(WindowsErrorFromErrno(errno, hostPath));
  }

  struct stat facts {};
  if (fstat(fd.get(), &facts) != 0)
    return FailOpen(WindowsErrorFromErrno(errno, hostPath));
  if (S_ISDIR(facts.st_mode) && (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0)
    return FailOpen(ERROR_ACCESS_DENIED);
  const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (existed && S_ISREG(facts.st_mode) && (access.write || truncates) &&
      IsReadOnlyMode(facts.st_mode))
    return FailOpen(ERROR_ACCESS_DENIED);
  if (existed && truncates && facts.st_size != 0) {
    int result =
        access.write && !access.appendOnly ? ftruncate(fd.get(), 0) : truncate(hostPath.c_str(), 0);
    if (result != 0)
      return FailOpen(WindowsErrorFromErrno(errno, hostPath));
  }

  HANDLE handle = AddHandle(std::make_shared<FileObject>(std::move(fd), access.read, access.write));
  const bool reportsExisting =
      existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// The new position of a seek, or a Windows error.
DWORD SeekTarget(const FileObject& file, int64_t distance, DWORD method, int64_t* target) {
  int64_t base = 0;
  switch (method) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT: {
      off_t current = lseek(file.fd(), 0, SEEK_CUR);
      if (current < 0)
        return WindowsErrorFromErrno(errno);
      base = current;
      break;
    }
    // The size is read from fstat, so working out the target leaves the file position alone and a
    // rejected seek has no side effect.
    case FILE_END: {
      struct stat facts {};
      if (fstat(file.fd(), &facts) != 0)
        return WindowsErrorFromErrno(errno);
      base = facts.st_size;
      break;
    }
    default:
      return ERROR_INVALID_PARAMETER;
  }
  // Guards the signed sum: a current position of 10 plus the largest int64_t would overflow. A
  // distance of -20 from 10 gives -10, which the next test reports as a negative seek.
  if (__builtin_add_overflow(base, distance, target))
    return ERROR_INVALID_PARAMETER;
  if (*target < 0)
    return kErrorNegativeSeek;
  return ERROR_SUCCESS;
}

// Takes a target already checked by SeekTarget and sets it as an absolute position, whatever
// method the caller used.
DWORD MoveTo(const FileObject& file, int64_t target) {
  if (lseek(file.fd(), static_cast<off_t>(target), SEEK_SET) < 0)
    return WindowsErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace plat

using plat::FailWith;
using plat::FailWithErrno;
using plat::GuardFileCall;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
  return GuardFileCall(INVALID_HANDLE_VALUE, [&] {
    return plat::OpenFileHandle(fileName, desiredAccess, creationDisposition, flagsAndAttributes,
                                security);
  });
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
  return GuardFileCall(INVALID_HANDLE_VALUE, [&] {
    if (fileName == nullptr)
      return plat::FailOpen(ERROR_INVALID_PARAMETER);
    // The narrow name is read as UTF-8, not in an ANSI code page, and the wide copy lives until
    // CreateFileW returns.
    std::wstring wide = plat::FromUtf8(fileName);
    return CreateFileW(wide.c_str(), desiredAccess, shareMode, security, creationDisposition,
                       flagsAndAttributes, templateFile);
  });
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    // The count is cleared before any check so that a failing call does not leave a stale value
    // with the caller.
    if (read != nullptr)
      *read = 0;
    if (overlapped != nullptr)
      return FailWith(ERROR_INVALID_PARAMETER);
    auto object = plat::LookupFile(file);
    if (!object)
      return FALSE;
    if (!object->canRead())
      return FailWith(ERROR_ACCESS_DENIED);
    if (toRead != 0 && buffer == nullptr)
      return FailWith(ERROR_NOACCESS);
    auto* bytes = static_cast<char*>(buffer);
    DWORD done = 0;
    // One read may return fewer bytes than asked, so the loop goes on until the buffer is full or
    // read returns 0. End of file is a success with a short count: asking for 100 bytes with 30
    // left gives TRUE and 30.
    while (done < toRead) {
      ssize_t n = ::read(object->fd(), bytes + done, toRead - done);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        return FailWithErrno(errno);
      }
      if (n == 0)
        break;
      done += static_cast<DWORD>(n);
    }
    if (read != nullptr)
      *read = done;
    return TRUE;
  });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    if (written != nullptr)
      *written = 0;
    if (overlapped != nullptr)
      return FailWith(ERROR_INVALID_PARAMETER);
    auto object = plat::LookupFile(file);
    if (!object)
      return FALSE;
    if (!object->canWrite())
      return FailWith(ERROR_ACCESS_DENIED);
    if (toWrite != 0 && buffer == nullptr)
      return FailWith(ERROR_NOACCESS);
    const auto* bytes = static_cast<const char*>(buffer);
    DWORD done = 0;
    // Repeats after short writes until everything is out. A signal that interrupts the call before
    // any byte is written gives EINTR and is simply retried.
    while (done < toWrite) {
      ssize_t n = ::write(object->fd(), bytes + done, toWrite - done);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        // Bytes from earlier passes are already in the file, so the count is reported along with
        // the error.
        if (written != nullptr)
          *written = done;
        return FailWithErrno(errno);
      }
      done += static_cast<DWORD>(n);
    }
    if (written != nullptr)
      *written = done;
    return TRUE;
  });
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  return GuardFileCall(INVALID_SET_FILE_POINTER, [&]() -> DWORD {
    auto object = plat::LookupFile(file);
    if (!object)
      return INVALID_SET_FILE_POINTER;
    int64_t move = distance;
    // With a high part, the low part must be widened without its sign. High 0 and low -1 mean
    // 4294967295, and high -1 and low -1 mean -1; without a high part, low -1 is simply -1.
    if (distanceHigh != nullptr)
      move =
          static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                               static_cast<uint32_t>(distance));
    int64_t target = 0;
    DWORD error = plat::SeekTarget(*object, move, method, &target);
    // Without a high part the caller cannot tell a position beyond 4 GiB.
    if (error == ERROR_SUCCESS && distanceHigh == nullptr &&
        target > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
      error = ERROR_INVALID_PARAMETER;
    // The move comes after every check, so a rejected request leaves the position where it was.
    if (error == ERROR_SUCCESS)
      error = plat::MoveTo(*object, target);
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return INVALID_SET_FILE_POINTER;
    }
    // A target of 4294967301 is handed back as high part 1 and return value 5.
    if (distanceHigh != nullptr)
      *distanceHigh = static_cast<LONG>(target >> 32);
    // A low part of 0xFFFFFFFF is a valid position: callers tell it apart by the last error.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(target) & 0xFFFFFFFFu);
  });
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPointer,
                      DWORD method) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    auto object = plat::LookupFile(file);
    if (!object)
      return FALSE;
    int64_t target = 0;
    DWORD error = plat::SeekTarget(*object, distance.QuadPart, method, &target);
    if (error == ERROR_SUCCESS)
      error = plat::MoveTo(*object, target);
    if (error != ERROR_SUCCESS)
      return FailWith(error);
    // The position is stored only after the move has succeeded; on failure the caller's variable
    // is untouched.
    if (newPointer != nullptr)
      newPointer->QuadPart = target;
    return TRUE;
  });
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    auto object = plat::LookupFile(file);
    if (!object)
      return FALSE;
    if (size == nullptr)
      return FailWith(ERROR_INVALID_PARAMETER);
    struct stat facts {};
    if (fstat(object->fd(), &facts) != 0)
      return FailWithErrno(errno);
    // The st_size of a directory depends on the host file system, so directories report 0.
    size->QuadPart = S_ISDIR(facts.st_mode) ? 0 : facts.st_size;
    return TRUE;
  });
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  return GuardFileCall(INVALID_FILE_SIZE, [&]() -> DWORD {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size))
      return INVALID_FILE_SIZE;
    DWORD high = 0;
    DWORD low = 0;
    plat::SplitSize(static_cast<uint64_t>(size.QuadPart), &high, &low);
    if (sizeHigh != nullptr)
      *sizeHigh = high;
    // A file of exactly 4294967295 bytes has a low part equal to INVALID_FILE_SIZE, so the last
    // error is cleared to tell it from a failure.
    SetLastError(ERROR_SUCCESS);
    return low;
  });
}

BOOL SetEndOfFile(HANDLE file) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    auto object = plat::LookupFile(file);
    if (!object)
      return FALSE;
    if (!object->canWrite())
      return FailWith(ERROR_ACCESS_DENIED);
    // The current position becomes the new size: at 100, a file of 300 bytes loses its last 200,
    // and one of 40 bytes grows to 100 with zeros.
    off_t position = lseek(object->fd(), 0, SEEK_CUR);
    if (position < 0 || ftruncate(object->fd(), position) != 0)
      return FailWithErrno(errno);
    return TRUE;
  });
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    if (information == nullptr)
      return FailWith(ERROR_INVALID_PARAMETER);
    auto object = plat::LookupFile(file);
    if (!object)
      return FALSE;
    struct stat entry {};
    plat::FileFacts facts;
    if (fstat(object->fd(), &entry) != 0)
      return FailWithErrno(errno);
    if (int error = plat::ReadFileFacts(object->fd(), &facts); error != 0)
      return FailWithErrno(error);
    BY_HANDLE_FILE_INFORMATION data{};
    data.dwFileAttributes = facts.attributes;
    if (S_ISLNK(entry.st_mode))
      data.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    data.ftCreationTime = facts.creationTime;
    data.ftLastAccessTime = facts.lastAccessTime;
    data.ftLastWriteTime = facts.lastWriteTime;
    data.dwVolumeSerialNumber = static_cast<DWORD>(entry.st_dev);
    plat::SplitSize(facts.size, &data.nFileSizeHigh, &data.nFileSizeLow);
    data.nNumberOfLinks = static_cast<DWORD>(entry.st_nlink);
    plat::SplitSize(static_cast<uint64_t>(entry.st_ino), &data.nFileIndexHigh, &data.nFileIndexLow);
    *information = data;
    return TRUE;
  });
}

BOOL FlushFileBuffers(HANDLE file) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    auto object = plat::LookupFile(file);
    if (!object)
      return FALSE;
    // Flushing needs write access, so a handle opened only for reading is refused before fsync is
    // tried.
    if (!object->canWrite())
      return FailWith(ERROR_ACCESS_DENIED);
    if (fsync(object->fd()) != 0)
      return FailWithErrno(errno);
    return TRUE;
  });
}
