/*
 * Turns printf-style calls into lines of the log file or of standard output. FileLog passes its
 * arguments straight to the logging library, while the other two build the text first and write
 * nothing if that fails.
 */
#include "FileLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "kvlog/deliverable_logger.h"
#include "kvlog/file_logger.h"
#include "kvlog/logger_settings.h"
#include "win32.h"

KVLOG_DELIVERABLE_SETTINGS(kvlog::kBoardDeskLogSettings);

namespace boarddesk {

void FileLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  kvlog::vwriteLogWithTime(kvlog::getFileLogger(), format, &args);
  va_end(args);
}

void FileLogError(const char* format, ...) {
  // Formatting may touch the last error; the writer must see the caller's.
  const DWORD error = GetLastError();
  std::string text;
  va_list args;
  va_start(args, format);
  const bool formatted = plat::FormatNarrow(&text, format, args);
  va_end(args);
  if (!formatted)
    return;
  SetLastError(error);
  // The finished text goes in as an argument, so a percent sign inside it is not taken as a
  // format.
  kvlog::dump_errorcode(kvlog::getFileLogger(), "%s", text.c_str());
}

void ConsoleLog(const wchar_t* format, ...) {
  std::wstring text;
  va_list args;
  va_start(args, format);
  const bool formatted = plat::FormatWide(&text, format, args);
  va_end(args);
  if (!formatted)
    return;
  const std::string bytes = plat::ToUtf8(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

}  // namespace boarddesk
