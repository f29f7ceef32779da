/*
 * Builds one line from the bracketed tag and function name plus the message, then passes it with
 * the caller's arguments to kvlog's file logger.
 */
#include "SmartTuneLog.h"

#include <cstdarg>
#include <string>

#include "kvlog/deliverable_logger.h"

KVLOG_DELIVERABLE_SETTINGS(kvlog::kSmartTuneLibLogSettings);

namespace smarttune {

void TuneLog(const char* tag, const char* function, const char* format, ...) {
  // The prefix becomes part of the format string, so a percent sign in it would consume an
  // argument.
  std::string line = std::string("[") + tag + "] [" + function + "] " + format;
  va_list args;
  va_start(args, format);
  kvlog::vwriteLogWithTime(kvlog::getFileLogger(), line.c_str(), &args);
  va_end(args);
}

}  // namespace smarttune
