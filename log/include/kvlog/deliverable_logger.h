// The one logger record of this deliverable, set up with its KVLOG_DELIVERABLE_SETTINGS.
#pragma once

#include <cstdint>

#include "kvlog/file_logger.h"
#include "kvlog/logger_settings.h"

namespace kvlog {

// The deliverable's record. With SetupTime::FirstUse the first call sets it up (thread-safe);
// with SetupTime::LibraryLoad it was set up while the library loaded.
FileLogger& getFileLogger();

// "EnableLog" as the set-up read it (-1: the key is missing), for deliverables that keep it aside.
extern int32_t m_EnableLog;

// readRegistryDword logging through this deliverable's record.
int32_t readRegistryDword(const wchar_t* subKey, const wchar_t* valueName);
// The same with the diagnosis key and "EnableLog" fixed.
int32_t readRegistryDword();

}  // namespace kvlog
