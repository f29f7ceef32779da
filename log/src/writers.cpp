// The plain and stamped line writers, the fallback log and the console.
#include <cstdio>
#include <string>

#include "file_helpers_internal.h"
#include "kvlog/file_helpers.h"
#include "kvlog/file_logger.h"
#include "level_rules.h"
#include "line_fit.h"

namespace kvlog {
namespace {

using detail::FitLine;
using detail::ReachesDebugger;
using detail::ReachesFile;
using detail::WritesAnything;

// "YYYY-MM-DD hh:mm:ss" followed by `blanks`.
std::string Stamp(const SYSTEMTIME& now, const char* blanks) {
  // Six WORD fields of at most 5 digits, 5 separators, 2 blanks and the terminator take 38
  // characters, so nothing is cut.
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d%s", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond, blanks);
  return stamp;
}

// The caller holds writeMutex. A failed write loses the line without a report.
void WriteToLogFile(FileLogger& logger, const std::string& line) {
  writeFileAll(logger.logFile, line.data(), static_cast<DWORD>(line.size()));
}

// Every line, with its stamp and line end, fits the message buffer with its terminator.
constexpr size_t kLineLimit = kMessageBufferSize - 1;

}  // namespace

// On failure the buffer holds an empty string, so it is terminated either way.
bool formatLogMessage(char (&out)[kMessageBufferSize], const char* format, va_list* args) {
  out[0] = '\0';
  if (args == nullptr || format == nullptr) {
    OutputDebugStringA("error argument is null");
    return false;
  }
  std::string text;
  va_list copy;
  // Formatting uses up the copy, so the caller's list keeps its position and remains the caller's
  // to end.
  va_copy(copy, *args);
  const bool formatted = plat::FormatNarrow(&text, format, copy);
  va_end(copy);
  if (!formatted)
    return false;
  // The longest text accepted is two short of the buffer size: a buffer of 100 would take 98
  // characters and refuse 99.
  if (text.size() >= kMessageBufferSize - 1) {
    OutputDebugStringA("error argument is too big");
    return false;
  }
  text.copy(out, text.size());
  out[text.size()] = '\0';
  return true;
}

void vwriteLogWithTime(FileLogger& logger, const char* format, va_list* args) {
  // Read once, so that the check and both outputs follow the same level.
  const int32_t level = logger.level;
  if (!WritesAnything(logger, level))
    return;
  char message[kMessageBufferSize];
  if (!formatLogMessage(message, format, args))
    return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // The message is formatted by now, so the lock is held for little more than the output, and it
  // keeps lines of different threads from mixing.
  std::lock_guard lock(logger.writeMutex);
  // The debugger line has one blank after the stamp, the file line two.
  if (ReachesDebugger(level))
    OutputDebugStringA(FitLine(Stamp(now, " "), message, "\r\n", kLineLimit).c_str());
  if (ReachesFile(level))
    WriteToLogFile(logger, FitLine(Stamp(now, "  "), message, "\r\n", kLineLimit));
}

void writeLogWithTime(FileLogger& logger, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vwriteLogWithTime(logger, format, &args);
  va_end(args);
}

void vwriteLog(FileLogger& logger, const char* format, va_list* args) {
  const int32_t level = logger.level;
  if (!WritesAnything(logger, level))
    return;
  char message[kMessageBufferSize];
  if (!formatLogMessage(message, format, args))
    return;
  // Both outputs get the same text here, so the line is built once, before the lock.
  const std::string line = FitLine("", message, "\r\n", kLineLimit);
  std::lock_guard lock(logger.writeMutex);
  if (ReachesDebugger(level))
    OutputDebugStringA(line.c_str());
  if (ReachesFile(level))
    WriteToLogFile(logger, line);
}

void writeLog(FileLogger& logger, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vwriteLog(logger, format, &args);
  va_end(args);
}

void writeFallbackLog(FileLogger& logger, const char* format, ...) {
  // Taken before the handle is looked at, so that two threads cannot both open the fallback log
  // and lose one handle. The logger's level plays no part here.
  std::lock_guard lock(logger.writeMutex);
  if (logger.fallbackFile == INVALID_HANDLE_VALUE) {
    // Appended to, not emptied: several deliverables of one host process share this file.
    logger.fallbackFile = detail::OpenFallbackLog();
    if (logger.fallbackFile == INVALID_HANDLE_VALUE)
      return;
  }
  std::string message;
  va_list args;
  va_start(args, format);
  const bool formatted = format != nullptr && plat::FormatNarrow(&message, format, args);
  va_end(args);
  if (!formatted)
    return;
  const std::string line = FitLine("", message, "\r\n", kFallbackBufferSize - 1);
  writeFileAll(logger.fallbackFile, line.data(), static_cast<DWORD>(line.size()));
}

// Has no logger, so neither a level nor writeMutex applies.
void printConsole(const char* format, ...) {
  std::string message;
  va_list args;
  va_start(args, format);
  const bool formatted = format != nullptr && plat::FormatNarrow(&message, format, args);
  va_end(args);
  if (!formatted)
    return;
  const std::string line = FitLine("", message, "\r\n", kConsoleBufferSize - 1);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

bool writeFileAll(HANDLE file, const void* bytes, DWORD count) {
  const char* next = static_cast<const char*>(bytes);
  DWORD left = count;
  while (left > 0) {
    DWORD written = 0;
    // A write that reports success without progress would loop for ever.
    if (!WriteFile(file, next, left, &written, nullptr) || written == 0 || written > left)
      return false;
    // The count written is at most what was left, so the subtraction cannot wrap: of 10 bytes with
    // 4 written, 6 remain from offset 4.
    next += written;
    left -= written;
  }
  // A count of 0 skips the loop and still flushes. A failed flush gives false although the bytes
  // were handed over.
  return FlushFileBuffers(file) != FALSE;
}

}  // namespace kvlog
