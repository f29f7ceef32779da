// What Windows tells about a file (attributes, times, size), read from the host's stat data.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "win32/types.h"

namespace plat {

struct FileFacts {
  DWORD attributes = 0;
  FILETIME creationTime{};
  FILETIME lastAccessTime{};
  FILETIME lastWriteTime{};
  uint64_t size = 0;
};

// Follows a symbolic link, as Windows does for a link to a file; a dangling link is described
// as itself. Returns the errno on failure, 0 on success.
int ReadFileFacts(const std::string& hostPath, FileFacts* facts);
int ReadFileFacts(int fd, FileFacts* facts);

// A file without any write permission for its owner is what Windows calls read-only; the check
// is made here rather than left to the kernel, because root may write anyway.
bool IsReadOnlyMode(mode_t mode);

FILETIME FileTimeFromTimespec(int64_t seconds, uint32_t nanoseconds);

inline void SplitSize(uint64_t size, DWORD* high, DWORD* low) {
  *high = static_cast<DWORD>(size >> 32);
  *low = static_cast<DWORD>(size & 0xFFFFFFFFu);
}

}  // namespace plat
