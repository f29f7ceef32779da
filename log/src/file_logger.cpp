/*
 * Closes the log and fallback handles that a logger still holds when it is destroyed.
 */
#include "kvlog/file_logger.h"

namespace kvlog {

FileLogger::~FileLogger() {
  if (logFile != INVALID_HANDLE_VALUE)
    CloseHandle(logFile);
  if (fallbackFile != INVALID_HANDLE_VALUE)
    CloseHandle(fallbackFile);
}

}  // namespace kvlog
