// Setting up a logger record: the log folder, the rotation of old log files by an index file, the
// level from the registry switch and the level file, and the log file itself.
#pragma once

#include <cstdint>

#include "kvlog/file_logger.h"
#include "kvlog/logger_settings.h"

namespace kvlog {

// Sets the record up for a deliverable with `settings`, from this process's command line and the
// machine's all-users folder. With EnableLogSwitch::KeptAside the value of "EnableLog" (-1 when
// the key is missing) goes to *keptEnableLog.
void initFileLogger(FileLogger& logger, const LoggerSettings& settings,
                    int32_t* keptEnableLog = nullptr);

// Advances the rotation slot kept in "<folder>\<baseName>.idx", deletes the old log files of the
// new slot and writes the new log file's path into `logPath`; the fixed "<folder>\<baseName>.log"
// when the index file cannot be written.
void rotateLogFile(FileLogger& logger, const wchar_t* baseName, const wchar_t* folder,
                   wchar_t (&logPath)[MAX_PATH]);

}  // namespace kvlog
