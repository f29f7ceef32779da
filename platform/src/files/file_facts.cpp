/*
 * Turns the host's statx data into Windows attributes, times and size. Both ReadFileFacts
 * overloads go through StatxFacts, which hands back the errno, and FillFacts, which does the
 * conversion. The path overload adds a second try for dangling links and marks links as reparse
 * points.
 */
#include "file_facts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "win32/files.h"

namespace plat {
namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;

FILETIME FromStatxTime(const struct statx_timestamp& time) {
  return FileTimeFromTimespec(time.tv_sec, time.tv_nsec);
}

void FillFacts(const struct statx& info, FileFacts* facts) {
  DWORD attributes = 0;
  if (S_ISDIR(info.stx_mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else {
    attributes |= FILE_ATTRIBUTE_ARCHIVE;
    if (IsReadOnlyMode(info.stx_mode))
      attributes |= FILE_ATTRIBUTE_READONLY;
  }
  facts->attributes = attributes;
  facts->lastWriteTime = FromStatxTime(info.stx_mtime);
  facts->lastAccessTime = FromStatxTime(info.stx_atime);
  // Not every file system keeps a birth time; the last change is the nearest stand-in.
  facts->creationTime = (info.stx_mask & STATX_BTIME) != 0 ? FromStatxTime(info.stx_btime)
                                                           : FromStatxTime(info.stx_mtime);
  // The host gives a folder a size of its own, which is reported as 0 here.
  facts->size = S_ISDIR(info.stx_mode) ? 0 : info.stx_size;
}

int StatxFacts(int dirFd, const char* path, int flags, FileFacts* facts) {
  struct statx info {};
  if (statx(dirFd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
    return errno;
  FillFacts(info, facts);
  return 0;
}

}  // namespace

FILETIME FileTimeFromTimespec(int64_t seconds, uint32_t nanoseconds) {
  // Ticks of 100 ns since 1601: second 0 with 250 ns gives 116444736000000000 + 2, and the odd 50
  // ns are dropped.
  int64_t ticks = (seconds + kEpochDifferenceSeconds) * 10000000LL + nanoseconds / 100;
  // A time before 1601 would be negative, and the unsigned split below would turn it into one far
  // in the future.
  if (ticks < 0)
    ticks = 0;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return time;
}

bool IsReadOnlyMode(mode_t mode) {
  return (mode & S_IWUSR) == 0;
}

int ReadFileFacts(const std::string& hostPath, FileFacts* facts) {
  int error = StatxFacts(AT_FDCWD, hostPath.c_str(), 0, facts);
  if (error == ENOENT) {
    // A dangling link still names an entry of its folder.
    if (StatxFacts(AT_FDCWD, hostPath.c_str(), AT_SYMLINK_NOFOLLOW, facts) == 0)
      error = 0;
  }
  if (error != 0)
    return error;
  // The facts so far describe what a link points to, so the entry itself is looked at once more to
  // learn that it is a link. If this lstat fails, the facts already read still stand.
  struct stat entry {};
  if (lstat(hostPath.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
    facts->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return 0;
}

int ReadFileFacts(int fd, FileFacts* facts) {
  // No name is looked up here, so unlike the path overload this one never adds
  // FILE_ATTRIBUTE_REPARSE_POINT.
  return StatxFacts(fd, "", AT_EMPTY_PATH, facts);
}

}  // namespace plat
