// Log lines of a probe library: every line goes through the time-stamped writer of the library's
// own logger. KV_LINE_LOG prefixes "Line <source line> in <function>, ".
#pragma once

#include "kvlog/deliverable_logger.h"
#include "kvlog/file_logger.h"

#define KV_PROBE_LOG(...) ::kvlog::writeLogWithTime(::kvlog::getFileLogger(), __VA_ARGS__)
#define KV_LINE_LOG(function, format, ...)                                                \
  ::kvlog::writeLogWithTime(::kvlog::getFileLogger(), "Line %d in %s, " format, __LINE__, \
                            function __VA_OPT__(, ) __VA_ARGS__)
// "Line <source line> in <function>" alone.
#define KV_LINE_LOG_BARE(function) \
  ::kvlog::writeLogWithTime(::kvlog::getFileLogger(), "Line %d in %s", __LINE__, function)
