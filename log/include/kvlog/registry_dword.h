// The DWORD registry switch under HKEY_LOCAL_MACHINE that the loggers' set-up reads.
#pragma once

#include <cstdint>

#include "kvlog/file_logger.h"

namespace kvlog {

inline constexpr const wchar_t* kDiagnosisKey = L"SOFTWARE\\KOVO\\BRISVEL SKARN Diagnosis";
inline constexpr const wchar_t* kEnableLogValue = L"EnableLog";

// The value read; -1 when the key does not exist; 0 when it cannot be opened otherwise or the
// value cannot be read as a DWORD. Steps are logged through `logger` with the stamped writer.
int32_t readRegistryDword(FileLogger& logger, const wchar_t* subKey, const wchar_t* valueName);

}  // namespace kvlog
