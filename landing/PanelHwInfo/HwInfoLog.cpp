/*
 * Formats printf-style messages and hands them, with their argument list, to the time-stamping
 * writer of the file logger.
 */
#include "HwInfoLog.h"

#include <cstdarg>

#include "kvlog/deliverable_logger.h"

KVLOG_DELIVERABLE_SETTINGS(kvlog::kPanelHwInfoLogSettings);

namespace panel_hw_info {

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  kvlog::vwriteLogWithTime(kvlog::getFileLogger(), format, &args);
  va_end(args);
}

}  // namespace panel_hw_info
