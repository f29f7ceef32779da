// What the set-up takes from the process and the machine, gathered in one place so that the
// set-up itself can be run with inputs of a test's choosing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kvlog/file_logger.h"
#include "kvlog/logger_settings.h"

namespace kvlog::detail {

struct SetupInputs {
  std::wstring commandLine;
  // Empty when the system cannot say where the all-users profile folder is.
  std::optional<std::wstring> allUsersFolder;
  std::wstring exeBaseName;
};

SetupInputs GatherSetupInputs();

void SetUpLogger(FileLogger& logger, const LoggerSettings& settings, const SetupInputs& inputs,
                 int32_t* keptEnableLog);

// The level that the level file's whole content selects, or `current` for any other content.
int32_t LevelFromLevelFile(const char* content, size_t size, int32_t current);

}  // namespace kvlog::detail
