/*
 * Brings a logger to a working state: drops its old handles, settles its level and opens the file
 * its lines go to. The level starts from the settings, may be changed by a registry switch and
 * last by the level file. Folder, base name and rotation are settled before the level file is
 * read, and the log file is opened only when the final level reaches a file.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "file_helpers_internal.h"
#include "kvlog/file_helpers.h"
#include "kvlog/log_setup.h"
#include "kvlog/registry_dword.h"
#include "level_rules.h"
#include "log_word_switch.h"
#include "private_folder.h"
#include "setup_inputs.h"

namespace kvlog {
namespace detail {
namespace {

void CloseIfOpen(HANDLE& handle) {
  if (handle != INVALID_HANDLE_VALUE)
    CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

// Lets a logger be set up a second time: handles of an earlier set-up are closed before they are
// overwritten. Both must already hold an open handle or INVALID_HANDLE_VALUE.
void ResetRecord(FileLogger& logger, const LoggerSettings& settings) {
  CloseIfOpen(logger.logFile);
  CloseIfOpen(logger.fallbackFile);
  logger.keepCount = settings.keepCount;
  logger.level = settings.startingLevel;
  logger.reportsNoMemory = settings.reportsNoMemory;
}

void ApplyEnableLog(FileLogger& logger, const LoggerSettings& settings, int32_t* keptEnableLog) {
  switch (settings.enableLog) {
    case EnableLogSwitch::None:
      return;
    case EnableLogSwitch::KeptAside: {
      // No log file is open yet, so at a level that includes the file the registry messages would
      // be lost; the debugger level lets them through while the value is read.
      logger.level = kLevelDebugger;
      const int32_t value = readRegistryDword(logger, kDiagnosisKey, kEnableLogValue);
      if (keptEnableLog != nullptr)
        *keptEnableLog = value;
      logger.level = settings.startingLevel;
      return;
    }
    // A failed read gives 0 and so leaves the starting level.
    case EnableLogSwitch::RaisesLevel:
      // Non-zero, or -1 for a missing key, turns the log file on.
      if (readRegistryDword(logger, kDiagnosisKey, kEnableLogValue) != 0)
        logger.level = kLevelFile;
      return;
  }
}

void SetupMessage(FileLogger& logger, const LoggerSettings& settings, const char* text) {
  if (settings.stampedSetupMessages)
    writeLogWithTime(logger, "%s", text);
  else
    writeLog(logger, "%s", text);
}

// A fixed name ignores the command line; otherwise a program "host" with the word "2" gives
// "host2", which keeps its files apart from those of plain "host".
std::wstring BaseName(const LoggerSettings& settings, const SetupInputs& inputs) {
  if (settings.fixedBaseName != nullptr)
    return settings.fixedBaseName;
  std::wstring base = inputs.exeBaseName;
  const std::wstring word = LogWordFromCommandLine(inputs.commandLine);
  // A word that does not fit beside the program's name is left out rather than cut.
  if (base.size() + word.size() < MAX_PATH)
    base += word;
  return base;
}

void ReadLevelFile(FileLogger& logger, const wchar_t* levelFile) {
  const DWORD attributes = GetFileAttributesW(levelFile);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return;
  char* content = nullptr;
  DWORD size = 0;
  if (!readFileToBuffer(logger, levelFile, &content, &size)) {
    dump_errorcode(logger, "readBytesFileShare fail");
    return;
  }
  // The buffer is now this function's to release, with free rather than delete.
  std::unique_ptr<char, decltype(&std::free)> owned(content, &std::free);
  logger.level = LevelFromLevelFile(content, size, logger.level);
}

// A log folder that another account owns or may write to gets no writes; its lines go to the
// fallback log, which writeFallbackLog then shares, and the debugger output says why.
void UseFallbackAsLogFile(FileLogger& logger) {
  logger.logFile = OpenFallbackLog();
  if (logger.logFile == INVALID_HANDLE_VALUE || logger.fallbackFile != INVALID_HANDLE_VALUE)
    return;
  // A second handle is needed because the destructor and ResetRecord close both fields; one shared
  // value would be closed twice.
  DuplicateHandle(GetCurrentProcess(), logger.logFile, GetCurrentProcess(), &logger.fallbackFile, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
}

// Goes straight to the debugger, so the reason is given at any level.
void ReportUnsafeFolder(const wchar_t* folder) {
  OutputDebugStringW((std::wstring(L"[kvlog] ") + folder +
                      L" is a link, owned by another account or open to others' writes: no log "
                      L"is written there; the lines go to the fallback log")
                         .c_str());
}

void CreateLogFile(FileLogger& logger, const wchar_t* logPath) {
  // Must come before the open: CREATE_ALWAYS would otherwise empty the file that a link points to.
  RemovePlantedEntry(logPath);
  // On failure the handle is INVALID_HANDLE_VALUE, and levels that include the file then write
  // nothing.
  logger.logFile = CreateFileW(logPath, GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int32_t LevelFromLevelFile(const char* content, size_t size, int32_t current) {
  struct Keyword {
    const char* word;
    int32_t level;
  };
  static constexpr Keyword kKeywords[] = {
      {"debug", kLevelDebugger}, {"file", kLevelFile}, {"all", kLevelBoth}, {"no", kLevelOff}};
  if (content == nullptr)
    return current;
  // The whole content must match, case included: the 3 bytes "all" select both outputs, while
  // "all" followed by CR LF has 5 bytes and keeps the current level.
  for (const Keyword& keyword : kKeywords)
    if (size == std::strlen(keyword.word) && std::memcmp(content, keyword.word, size) == 0)
      return keyword.level;
  return current;
}

SetupInputs GatherSetupInputs() {
  SetupInputs inputs;
  if (const wchar_t* commandLine = GetCommandLineW())
    inputs.commandLine = commandLine;
  wchar_t folder[MAX_PATH] = {};
  if (SUCCEEDED(
          SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)) &&
      folder[0] != L'\0')
    inputs.allUsersFolder = folder;
  wchar_t base[MAX_PATH];
  getExeBaseName(base);
  inputs.exeBaseName = base;
  return inputs;
}

void SetUpLogger(FileLogger& logger, const LoggerSettings& settings, const SetupInputs& inputs,
                 int32_t* keptEnableLog) {
  ResetRecord(logger, settings);
  ApplyEnableLog(logger, settings, keptEnableLog);

  // No folder means no log file: the set-up message shows only at the debugger-only level, while
  // the fallback log is written at any level.
  if (!inputs.allUsersFolder) {
    SetupMessage(logger, settings, "error dont read slog config");
    writeFallbackLog(logger, "error dont read log config");
    return;
  }
  const std::wstring relative = std::wstring(L"KOVO\\") + settings.subFolder;
  wchar_t folder[MAX_PATH];
  const bool folderFits = StorePath(folder, *inputs.allUsersFolder + L"\\" + relative);
  // Only a folder that no one else can change receives the index and the log file.
  const bool privateFolder = folderFits && PreparePrivateFolder(*inputs.allUsersFolder, relative);
  const std::wstring base = BaseName(settings, inputs);

  wchar_t levelFile[MAX_PATH] = {};
  wchar_t logPath[MAX_PATH] = {};
  if (folderFits) {
    StorePath(levelFile, std::wstring(folder) + L"\\kovo.txt");
    if (privateFolder) {
      // Rotation runs before the final level is known, so a slot is used up even when no log file
      // is opened afterwards.
      if (logger.keepCount != 0)
        rotateLogFile(logger, base.c_str(), folder, logPath);
      else
        StorePath(logPath, std::wstring(folder) + L"\\" + base + L".log");
    }
  }
  // A folder path that does not fit MAX_PATH is not counted here, so it leads to neither a log
  // file nor the fallback.
  const bool unsafeFolder = folderFits && !privateFolder;
  if (unsafeFolder)
    ReportUnsafeFolder(folder);
  if (levelFile[0] != L'\0')
    ReadLevelFile(logger, levelFile);
  if (!ReachesFile(logger.level))
    return;
  if (logPath[0] != L'\0')
    CreateLogFile(logger, logPath);
  else if (unsafeFolder)
    UseFallbackAsLogFile(logger);
}

}  // namespace detail

void initFileLogger(FileLogger& logger, const LoggerSettings& settings, int32_t* keptEnableLog) {
  detail::SetUpLogger(logger, settings, detail::GatherSetupInputs(), keptEnableLog);
}

}  // namespace kvlog
