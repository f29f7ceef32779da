/*
 * Passes printf-style arguments on to the logging library as a va_list; both functions write to
 * the same logger and differ in the stamp.
 */
#include "FileLog.h"

#include <cstdarg>

#include "kvlog/deliverable_logger.h"
#include "kvlog/file_logger.h"

namespace inventory {

void FileLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  kvlog::vwriteLogWithTime(kvlog::getFileLogger(), format, &args);
  va_end(args);
}

void FileLogPlain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  kvlog::vwriteLog(kvlog::getFileLogger(), format, &args);
  va_end(args);
}

}  // namespace inventory
