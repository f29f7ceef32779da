/*
 * Turns a path relative to the machine root into a host path whose folder exists, and appends JSON
 * entries there as lines, holding an exclusive file lock from before the first write until the
 * descriptor closes.
 */
#include "machine_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "plat/machine.h"

namespace plat {

std::string MachineFile(const std::string& relativePath) {
  const std::string path = MachineRoot() + "/" + relativePath;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ignored;
  // Only a folder made here gets its mode set; an existing one keeps its own. Errors are dropped,
  // so a failure shows when the caller opens the file.
  if (!std::filesystem::exists(folder, ignored)) {
    std::filesystem::create_directories(folder, ignored);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ignored);
  }
  return path;
}

bool AppendMachineJournal(const std::string& relativePath, const nlohmann::json& entry) {
  const std::string line = entry.dump() + "\n";
  const std::string path = MachineFile(relativePath);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  size_t done = 0;
  bool ok = true;
  // A write may take only part of the line, so the loop resumes after the bytes already written.
  while (done < line.size()) {
    ssize_t wrote = write(fd, line.data() + done, line.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(wrote);
  }
  close(fd);
  return ok;
}

}  // namespace plat
