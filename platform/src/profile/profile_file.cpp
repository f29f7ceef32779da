/*
 * Moves a whole profile between its bytes on disk and wide text. ReadProfileFile picks the
 * encoding by the byte order mark and stores it beside the text, and ReplaceProfileFile encodes by
 * that field, so a file that is read, changed and replaced keeps its form. Neither function takes
 * the lock: a caller that changes a file holds a ProfileWriteLock from before the read until after
 * the replacement.
 */
#include "profile_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "file_errors.h"
#include "plat/text.h"

namespace plat {
namespace {

constexpr unsigned char kUtf16LeBom[] = {0xFF, 0xFE};
constexpr unsigned char kUtf8Bom[] = {0xEF, 0xBB, 0xBF};

// One mutex for all profiles of the process, built on first use, so it is ready even for a caller
// that runs during static initialization.
std::mutex& ProcessProfileMutex() {
  static std::mutex mutex;
  return mutex;
}

bool StartsWith(const std::string& bytes, const unsigned char* prefix, size_t length) {
  if (bytes.size() < length)
    return false;
  for (size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(bytes[i]) != prefix[i])
      return false;
  return true;
}

// "a.ini" gives ".", "/a.ini" gives "/" and "/etc/a.ini" gives "/etc".
std::string FolderOf(const std::string& hostPath) {
  std::string::size_type slash = hostPath.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? std::string("/") : hostPath.substr(0, slash);
}

std::string Encode(const ProfileContent& content) {
  switch (content.encoding) {
    case ProfileEncoding::kUtf16LeWithBom:
      return std::string(reinterpret_cast<const char*>(kUtf16LeBom), sizeof(kUtf16LeBom)) +
             ToUtf16LE(content.text);
    case ProfileEncoding::kUtf8WithBom:
      return std::string(reinterpret_cast<const char*>(kUtf8Bom), sizeof(kUtf8Bom)) +
             ToUtf8(content.text);
    // Text without a mark is written as UTF-8, matching how ReadProfileFile decodes it.
    case ProfileEncoding::kAnsi:
      break;
  }
  return ToUtf8(content.text);
}

// write may take fewer bytes than it was given, so the loop goes on from what is done. On false,
// errno still holds the cause.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int ReadProfileFile(const std::string& hostPath, ProfileContent* content) {
  UniqueFd fd(::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid())
    return errno;
  struct stat facts {};
  if (fstat(fd.get(), &facts) != 0)
    return errno;
  // A directory can be opened read-only, so it has to be told apart here.
  if (S_ISDIR(facts.st_mode))
    return EISDIR;
  std::string bytes;
  char buffer[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    if (n == 0)
      break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  if (StartsWith(bytes, kUtf16LeBom, sizeof(kUtf16LeBom))) {
    content->encoding = ProfileEncoding::kUtf16LeWithBom;
    content->text =
        FromUtf16LE(bytes.data() + sizeof(kUtf16LeBom), bytes.size() - sizeof(kUtf16LeBom));
  } else if (StartsWith(bytes, kUtf8Bom, sizeof(kUtf8Bom))) {
    content->encoding = ProfileEncoding::kUtf8WithBom;
    content->text = FromUtf8(std::string_view(bytes).substr(sizeof(kUtf8Bom)));
  } else {
    content->encoding = ProfileEncoding::kAnsi;
    content->text = FromUtf8(bytes);
  }
  return 0;
}

// The target is touched by the rename alone, so a failure before it leaves the old file as it was.
DWORD ReplaceProfileFile(const std::string& hostPath, const ProfileContent& content) {
  mode_t mode = 0644;
  struct stat facts {};
  // The mask drops the file type and keeps the permission bits. A file that does not exist yet
  // gets 0644.
  if (stat(hostPath.c_str(), &facts) == 0)
    mode = facts.st_mode & 07777;

  // One fixed temporary name per file, written under the profile's write lock: a writer that was
  // killed half-way leaves it behind only until the next write takes it over.
  std::string::size_type slash = hostPath.find_last_of('/');
  std::string temporary = slash == std::string::npos ? "." + hostPath + ".kvtmp"
                                                     : hostPath.substr(0, slash + 1) + "." +
                                                           hostPath.substr(slash + 1) + ".kvtmp";
  // The file stays private to its owner until fchmod gives it the final mode, which the umask does
  // not affect. O_TRUNC clears what an earlier writer left.
  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid())
    return WindowsErrorFromErrno(errno, hostPath);
  const std::string bytes = Encode(content);
  DWORD error = ERROR_SUCCESS;
  // The data is synced before the rename, so the new name cannot come to stand for contents that
  // never reached the disk. errno is read before closing the descriptor can change it.
  if (!WriteAll(fd.get(), bytes) || fchmod(fd.get(), mode) != 0 || fdatasync(fd.get()) != 0)
    error = WindowsErrorFromErrno(errno, hostPath);
  fd.Reset();
  if (error == ERROR_SUCCESS && ::rename(temporary.c_str(), hostPath.c_str()) != 0)
    error = WindowsErrorFromErrno(errno, hostPath);
  if (error != ERROR_SUCCESS)
    ::unlink(temporary.c_str());
  return error;
}

// The mutex is taken first, so threads of this process queue there and one at a time goes on to
// the folder lock. Profiles in the same folder share that lock.
ProfileWriteLock::ProfileWriteLock(const std::string& hostPath)
    : processLock_(ProcessProfileMutex()) {
  folder_ = UniqueFd(::open(FolderOf(hostPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_.valid()) {
    // A signal can interrupt the wait, which is then taken up again.
    while (flock(folder_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

// Closing the folder drops its lock before the process mutex goes.
ProfileWriteLock::~ProfileWriteLock() {
  folder_.Reset();
}

}  // namespace plat
