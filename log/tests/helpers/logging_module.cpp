// The exports of the test modules: one line through the module's own logger record.
#include "kovo/export.h"
#include "kvlog/deliverable_logger.h"

KOVO_EXPORT_C void WriteLogLine(const char* text) {
  kvlog::writeLogWithTime(kvlog::getFileLogger(), "%s", text);
}

KOVO_EXPORT_C int LoggerLevel() {
  return kvlog::getFileLogger().level;
}
