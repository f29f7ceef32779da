// The recorders of the telemetry helper stand-ins: one JSON line per call in
// <machine root>/recorders/<library>.jsonl, appended under an exclusive file lock so that the
// lines of several processes never interleave.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "plat/machine.h"

namespace recorder {

inline void Record(const char* library, const nlohmann::json& call) {
  std::string root;
  if (!plat::FindMachineRoot(&root))
    return;
  std::error_code ignored;
  std::filesystem::create_directories(root + "/recorders", ignored);
  const std::string path = root + "/recorders/" + library + ".jsonl";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return;
  const std::string line =
      call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (flock(fd, LOCK_EX) == 0) {
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    flock(fd, LOCK_UN);
  }
  close(fd);
}

}  // namespace recorder
