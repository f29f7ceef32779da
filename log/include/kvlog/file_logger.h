// The file logger: one record per deliverable and process, and the printf-style writers that send
// a line to the debugger output, to the log file, or to both, by the record's level. Formats
// follow the Windows rules of plat/format.h (in these narrow formats "%s" is narrow text, "%S"
// and "%ls" wide).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "win32.h"

namespace kvlog {

// Where lines go.
enum LogLevel : int32_t {
  kLevelOff = 0,       // nowhere
  kLevelDebugger = 1,  // debugger output only
  kLevelFile = 2,      // log file only
  kLevelBoth = 3,      // debugger output and log file
};

inline constexpr size_t kMessageBufferSize = 2048;
inline constexpr size_t kFallbackBufferSize = 1024;
inline constexpr size_t kConsoleBufferSize = 4096;
inline constexpr size_t kWideLineCapacity = 1024;
inline constexpr size_t kErrorSuffixCapacity = 512;

struct FileLogger {
  FileLogger() = default;
  // Closes the log file and the fallback log when they are open.
  ~FileLogger();
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  HANDLE logFile = INVALID_HANDLE_VALUE;
  HANDLE fallbackFile = INVALID_HANDLE_VALUE;
  int32_t keepCount = 0;
  // Read by every writer and changed after set-up by BoardDesk's connection event.
  std::atomic<int32_t> level{kLevelOff};
  // Whether a level-file buffer that cannot be allocated is reported (one probe does so).
  bool reportsNoMemory = false;

  // Lines of several threads are serialised per logger; the fallback log opens under it too.
  std::mutex writeMutex;
};

// Formats into `out` (kMessageBufferSize bytes). Fails on a null argument list ("error argument
// is null") and on a text of 2047 characters or more ("error argument is too big"), both reported
// to the debugger output.
bool formatLogMessage(char (&out)[kMessageBufferSize], const char* format, va_list* args);

// The stamped writer: "YYYY-MM-DD hh:mm:ss <message>\r\n" to the debugger output at levels 1
// and 3, "YYYY-MM-DD hh:mm:ss  <message>\r\n" (two blanks) to the log file at levels 2 and 3.
// Nothing at all is written at level 0, nor at level 2 or 3 while no log file is open.
void writeLogWithTime(FileLogger& logger, const char* format, ...);
void vwriteLogWithTime(FileLogger& logger, const char* format, va_list* args);
// The same without the time stamp.
void writeLog(FileLogger& logger, const char* format, ...);
void vwriteLog(FileLogger& logger, const char* format, va_list* args);
// The message followed by the text of the calling thread's last system error.
void dump_errorcode(FileLogger& logger, const char* format, ...);
// A line to the fallback log in the Windows folder, whatever the level.
void writeFallbackLog(FileLogger& logger, const char* format, ...);
// A line to the process's standard output.
void printConsole(const char* format, ...);

// Writes all `count` bytes and flushes them to disk.
bool writeFileAll(HANDLE file, const void* bytes, DWORD count);

// " [SYSTEM_ERROR:<code>,<system text>]" or " [SYSTEM_ERROR:<code>] " into `out` (`capacity`
// characters); returns the code, which is the calling thread's last error.
DWORD getErrorCodeMsg(wchar_t* out, size_t capacity);
// The formatted message converted to wide text, followed by `suffix`, into `out`
// (kWideLineCapacity characters).
bool dump_output_msg(const char* format, const wchar_t* suffix, wchar_t (&out)[kWideLineCapacity],
                     va_list* args);

}  // namespace kvlog
