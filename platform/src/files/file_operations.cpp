// Calls that change the folder tree by name: copy, move, delete, create and remove folders.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "file_descriptor.h"
#include "file_errors.h"
#include "file_facts.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "posix_access.h"
#include "win32/files.h"

namespace plat {
namespace {

constexpr DWORD kErrorDirectory = ERROR_DIRECTORY;

// Copies until the source ends and returns the first error that is not an interrupted call. Both
// descriptors are used from their current offsets, so the caller passes a freshly opened source
// and a target that is new or truncated.
DWORD CopyContents(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return WindowsErrorFromErrno(errno);
    }
    if (n == 0)
      return ERROR_SUCCESS;
    ssize_t done = 0;
    // write may take only part of the buffer: if 40000 of 65536 bytes were taken, the next turn
    // writes the other 25536 from buffer + 40000.
    while (done < n) {
      ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR)
          continue;
        return WindowsErrorFromErrno(errno);
      }
      done += w;
    }
  }
}

// Copies contents, permissions and last-write time, as CopyFileW does; a target that this call
// created is removed again when the copy fails half-way.
DWORD CopyHostFile(const std::string& from, const std::string& to, bool failIfExists) {
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid())
    return WindowsErrorFromErrno(errno, from);
  struct stat sourceFacts {};
  if (fstat(source.get(), &sourceFacts) != 0)
    return WindowsErrorFromErrno(errno, from);
  if (S_ISDIR(sourceFacts.st_mode))
    return ERROR_ACCESS_DENIED;

  const mode_t mode = sourceFacts.st_mode & 0777;
  bool created = true;
  // O_EXCL makes the existence test and the creation one step, so `created` stays true only for a
  // file that this call made. The owner's write bit is extra: a source of mode 0444 asks for 0644
  // here, and the fchmod after the copy sets 0444.
  UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode | S_IWUSR));
  if (!target.valid()) {
    if (errno != EEXIST)
      return WindowsErrorFromErrno(errno, to);
    if (failIfExists)
      return ERROR_FILE_EXISTS;
    created = false;
    // Opened without O_TRUNC, because the same-file and read-only checks below must pass before
    // the old contents are given up.
    target = UniqueFd(::open(to.c_str(), O_WRONLY | O_CLOEXEC));
    if (!target.valid())
      return WindowsErrorFromErrno(errno, to);
    struct stat targetFacts {};
    if (fstat(target.get(), &targetFacts) != 0)
      return WindowsErrorFromErrno(errno, to);
    // Truncating the source itself would lose it.
    if (targetFacts.st_dev == sourceFacts.st_dev && targetFacts.st_ino == sourceFacts.st_ino)
      return ERROR_SHARING_VIOLATION;
    if (IsReadOnlyMode(targetFacts.st_mode))
      return ERROR_ACCESS_DENIED;
    if (ftruncate(target.get(), 0) != 0)
      return WindowsErrorFromErrno(errno, to);
  }
  DWORD error = CopyContents(source.get(), target.get());
  if (error == ERROR_SUCCESS) {
    // The times are set after the last write, which would otherwise move the last-write time on.
    // Failing to set them does not fail the copy, but failing to set the mode does.
    struct timespec times[2] = {sourceFacts.st_atim, sourceFacts.st_mtim};
    futimens(target.get(), times);
    if (fchmod(target.get(), mode) != 0)
      error = WindowsErrorFromErrno(errno, to);
  }
  if (error != ERROR_SUCCESS && created)
    ::unlink(to.c_str());
  return error;
}

// Compares the entries themselves, so a link and the file it points to differ. Inode numbers are
// unique only within one file system, hence the device as well. If either entry is missing, the
// answer is false.
bool SameEntry(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return lstat(a.c_str(), &first) == 0 && lstat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The host name that a move should give: the case-insensitive lookup finds the existing entry
// for a name that differs only in case, but a rename to that name must take the new spelling.
std::string MoveTargetPath(const std::string& source, const std::string& target,
                           std::wstring_view windowsTarget) {
  if (source != target && !SameEntry(source, target))
    return target;
  // Moving readme.txt to README.TXT in one folder: the lookup gives readme.txt for both names, so
  // the last part of the Windows name is put back and the result ends in README.TXT. The folder
  // part keeps its host spelling.
  std::wstring_view::size_type separator = windowsTarget.find_last_of(L"\\/");
  std::wstring_view lastName =
      separator == std::wstring_view::npos ? windowsTarget : windowsTarget.substr(separator + 1);
  std::string::size_type slash = target.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  return folder + ToUtf8(lastName);
}

DWORD MoveHostEntry(const std::string& source, const std::string& target, DWORD flags) {
  struct stat sourceFacts {};
  // lstat, because a link is moved as itself. The facts also decide below whether the entry is a
  // folder.
  if (lstat(source.c_str(), &sourceFacts) != 0)
    return WindowsErrorFromErrno(errno, source);
  int result = 0;
  if ((flags & MOVEFILE_REPLACE_EXISTING) != 0) {
    struct stat targetFacts {};
    // rename refuses to put a file over a folder as well; testing first settles the answer as
    // ERROR_ACCESS_DENIED.
    if (lstat(target.c_str(), &targetFacts) == 0 && S_ISDIR(targetFacts.st_mode) &&
        !S_ISDIR(sourceFacts.st_mode))
      return ERROR_ACCESS_DENIED;
    result = ::rename(source.c_str(), target.c_str());
  } else {
    // Plain rename silently replaces an existing target. With RENAME_NOREPLACE the kernel checks
    // and renames in one step, so a target that appears meanwhile is kept.
    result = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL) {
      // File systems without RENAME_NOREPLACE: the check and the rename are two steps there.
      struct stat targetFacts {};
      if (lstat(target.c_str(), &targetFacts) == 0)
        return ERROR_ALREADY_EXISTS;
      result = ::rename(source.c_str(), target.c_str());
    }
    if (result != 0 && errno == EEXIST)
      return ERROR_ALREADY_EXISTS;
  }
  if (result == 0)
    return ERROR_SUCCESS;
  // rename cannot cross file systems and fails with EXDEV, so a file is copied instead; a folder
  // falls through to the error below. The source is removed last, so a failed copy leaves it in
  // place. If that removal fails, the copy stays and the call reports the error.
  if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) != 0 && !S_ISDIR(sourceFacts.st_mode)) {
    DWORD error = CopyHostFile(source, target, (flags & MOVEFILE_REPLACE_EXISTING) == 0);
    if (error == ERROR_FILE_EXISTS)
      return ERROR_ALREADY_EXISTS;
    if (error != ERROR_SUCCESS)
      return error;
    if (::unlink(source.c_str()) != 0)
      return WindowsErrorFromErrno(errno, source);
    return ERROR_SUCCESS;
  }
  // ENOENT can come from either side of the rename. The source was found above, so the target's
  // folder is checked before the source is blamed.
  if (errno == ENOENT && !ParentFolderExists(target))
    return ERROR_PATH_NOT_FOUND;
  return WindowsErrorFromErrno(errno, source);
}

// The folder's own entry list is what a rename changed: it is what must reach the disk.
void SyncParentFolder(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  // The slash is kept so that /a.txt gives / and not an empty name; a name without a slash means
  // the current folder.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already happened by now, so failing to open the folder is not reported as a
  // failed move.
  if (fd < 0)
    return;
  ::fsync(fd);
  ::close(fd);
}

// Turns a helper's error code into the BOOL of an exported call. On success the last error is left
// as it was.
BOOL Answer(DWORD error) {
  if (error == ERROR_SUCCESS)
    return TRUE;
  SetLastError(error);
  return FALSE;
}

}  // namespace
}  // namespace plat

using plat::FailWith;
using plat::FailWithErrno;
using plat::GuardFileCall;

BOOL CopyFileW(LPCWSTR existing, LPCWSTR newFile, BOOL failIfExists) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    if (existing == nullptr || newFile == nullptr)
      return FailWith(ERROR_INVALID_PARAMETER);
    return plat::Answer(plat::CopyHostFile(plat::ToHostPath(existing), plat::ToHostPath(newFile),
                                           failIfExists != FALSE));
  });
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR newFile) {
  // Without MOVEFILE_REPLACE_EXISTING, so another entry at the target makes the move fail with
  // ERROR_ALREADY_EXISTS.
  return MoveFileExW(existing, newFile, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newFile, DWORD flags) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    if (existing == nullptr || newFile == nullptr)
      return FailWith(ERROR_INVALID_PARAMETER);
    std::string source = plat::ToHostPath(existing);
    std::string target = plat::MoveTargetPath(source, plat::ToHostPath(newFile), newFile);
    // Still equal after the spelling step means a move onto itself, which succeeds when the entry
    // exists. It must not reach MoveHostEntry, where the rename without replacement would find the
    // source as its own target and report ERROR_ALREADY_EXISTS.
    if (source == target) {
      struct stat facts {};
      if (lstat(source.c_str(), &facts) != 0)
        return FailWithErrno(errno, source);
      return TRUE;
    }
    const DWORD error = plat::MoveHostEntry(source, target, flags);
    if (error == ERROR_SUCCESS && (flags & MOVEFILE_WRITE_THROUGH) != 0)
      plat::SyncParentFolder(target);
    return plat::Answer(error);
  });
}

BOOL DeleteFileW(LPCWSTR fileName) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    if (fileName == nullptr)
      return FailWith(ERROR_INVALID_PARAMETER);
    std::string path = plat::ToHostPath(fileName);
    struct stat facts {};
    // lstat, so deleting a link is judged by the link and not by what it points to; unlink removes
    // just the link too.
    if (lstat(path.c_str(), &facts) != 0)
      return FailWithErrno(errno, path);
    if (S_ISDIR(facts.st_mode))
      return FailWith(ERROR_ACCESS_DENIED);
    // unlink needs write permission on the folder, not on the file, so without this test a
    // read-only file would be deleted.
    if (S_ISREG(facts.st_mode) && plat::IsReadOnlyMode(facts.st_mode))
      return FailWith(ERROR_ACCESS_DENIED);
    if (::unlink(path.c_str()) != 0)
      return FailWithErrno(errno, path);
    return TRUE;
  });
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    if (path == nullptr)
      return FailWith(ERROR_INVALID_PARAMETER);
    bool descriptorValid = true;
    // Worked out before mkdir, so an invalid descriptor leaves no folder behind. When no mode
    // comes back, the folder is made with 0755 and the fchmod step is skipped.
    const std::optional<mode_t> securityMode = plat::security::ModeForNewObject(
        security, plat::security::ObjectClass::kFolder, &descriptorValid);
    if (!descriptorValid)
      return FailWith(ERROR_INVALID_SECURITY_DESCR);
    std::string host = plat::ToHostPath(path);
    // A folder with a descriptor starts owner-only until its own mode is set.
    if (::mkdir(host.c_str(), securityMode ? 0700 : 0755) == 0) {
      if (securityMode) {
        // Through the folder itself, so a name swapped in meanwhile is not what changes.
        const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The umask cuts down the mode given to mkdir but not the one given to fchmod, so the
        // requested bits arrive whole.
        const bool changed = fd >= 0 && ::fchmod(fd, *securityMode) == 0;
        // Saved at once, because close and rmdir may overwrite errno. A folder whose mode could
        // not be set is removed again, so the caller does not find one with other permissions than
        // it asked for.
        const int error = errno;
        if (fd >= 0)
          ::close(fd);
        if (!changed) {
          ::rmdir(host.c_str());
          return FailWithErrno(error, host);
        }
      }
      return TRUE;
    }
    if (errno == EEXIST)
      return FailWith(ERROR_ALREADY_EXISTS);
    // A missing parent and a parent that is a file get the same answer.
    if (errno == ENOENT || errno == ENOTDIR)
      return FailWith(ERROR_PATH_NOT_FOUND);
    return FailWithErrno(errno, host);
  });
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    if (path == nullptr)
      return FailWith(ERROR_INVALID_PARAMETER);
    std::string host = plat::ToHostPath(path);
    if (::rmdir(host.c_str()) == 0)
      return TRUE;
    // POSIX allows either errno for a folder that still has entries.
    if (errno == ENOTEMPTY || errno == EEXIST)
      return FailWith(ERROR_DIR_NOT_EMPTY);
    // ENOTDIR has two causes. If the entry itself is a file, lstat finds it and the answer is
    // ERROR_DIRECTORY; if an earlier part of the path is a file, lstat fails too and the path
    // counts as not found.
    if (errno == ENOTDIR) {
      struct stat facts {};
      bool exists = lstat(host.c_str(), &facts) == 0;
      return FailWith(exists ? plat::kErrorDirectory : ERROR_PATH_NOT_FOUND);
    }
    return FailWithErrno(errno, host);
  });
}
