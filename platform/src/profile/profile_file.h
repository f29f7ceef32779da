// Reading and replacing an INI profile file as a whole, in the encoding that the file already
// has, and the lock that keeps two writers from losing each other's change.
#pragma once

#include <mutex>
#include <string>

#include "file_descriptor.h"
#include "win32/types.h"

namespace plat {

enum class ProfileEncoding { kAnsi, kUtf8WithBom, kUtf16LeWithBom };

struct ProfileContent {
  std::wstring text;
  // What a new file is written as.
  ProfileEncoding encoding = ProfileEncoding::kAnsi;
};

// 0, or the errno of the failure (ENOENT for a file that is not there).
int ReadProfileFile(const std::string& hostPath, ProfileContent* content);

// Writes the content to a temporary file in the same folder and renames it over the file, so a
// reader sees either the old file or the new one. Keeps the file's permissions. Returns a
// Windows error code.
DWORD ReplaceProfileFile(const std::string& hostPath, const ProfileContent& content);

// Held around a read-modify-write of a profile file: a process-wide mutex for the threads of
// this process and a lock on the file's folder for other processes (the file itself is
// replaced by every write, so a lock on it would not hold).
class ProfileWriteLock {
 public:
  explicit ProfileWriteLock(const std::string& hostPath);
  ~ProfileWriteLock();
  ProfileWriteLock(const ProfileWriteLock&) = delete;
  ProfileWriteLock& operator=(const ProfileWriteLock&) = delete;

 private:
  std::unique_lock<std::mutex> processLock_;
  UniqueFd folder_;
};

}  // namespace plat
