// Which outputs a level reaches, shared by every writer.
#pragma once

#include <cstdint>

#include "kvlog/file_logger.h"

namespace kvlog::detail {

inline bool ReachesDebugger(int32_t level) {
  return level == kLevelDebugger || level == kLevelBoth;
}
inline bool ReachesFile(int32_t level) {
  return level == kLevelFile || level == kLevelBoth;
}
// A level that writes to the file writes nothing at all while no log file is open.
inline bool WritesAnything(const FileLogger& logger, int32_t level) {
  if (ReachesFile(level))
    return logger.logFile != INVALID_HANDLE_VALUE;
  return ReachesDebugger(level);
}

}  // namespace kvlog::detail
