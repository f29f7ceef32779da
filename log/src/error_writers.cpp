// Lines that carry the text of the calling thread's last system error.
#include <cstring>
#include <cwchar>
#include <string>

#include "kvlog/bounded_text.h"
#include "kvlog/file_helpers.h"
#include "kvlog/file_logger.h"
#include "level_rules.h"

namespace kvlog {
namespace {

// What getErrorCodeMsg ever writes, whatever the capacity it is given.
constexpr size_t kSuffixLimit = MAX_PATH;

// The system's text for the code (language neutral, default sub-language, a buffer of the
// system's own); false when it has none.
bool SystemErrorText(DWORD code, std::wstring* text) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a pointer here, hence the cast below;
  // the buffer must be released with LocalFree.
  LPWSTR buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buffer),
      0, nullptr);
  if (length == 0 || buffer == nullptr)
    return false;
  text->assign(buffer, length);
  LocalFree(buffer);
  return true;
}

std::wstring BareSuffix(DWORD code) {
  return L" [SYSTEM_ERROR:" + std::to_wstring(code) + L"] ";
}

// System messages usually end in a line break, which is removed so that the bracket stays on the
// same line.
std::wstring SuffixWithText(DWORD code, std::wstring text) {
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, L"\r\n") == 0)
    text.resize(text.size() - 2);
  // For code 5 the head has 17 characters, so the text may have 260 - 1 - 17 - 1 = 241. Head, text
  // and bracket then make 259, plus the terminator.
  const std::wstring head = L" [SYSTEM_ERROR:" + std::to_wstring(code) + L",";
  // Keep the closing bracket when a long system text has to be cut.
  const size_t room = kSuffixLimit - 1 - head.size() - 1;
  if (text.size() > room)
    text.resize(room);
  return head + text + L"]";
}

}  // namespace

DWORD getErrorCodeMsg(wchar_t* out, size_t capacity) {
  const DWORD code = GetLastError();
  std::wstring text;
  std::wstring suffix;
  if (!SystemErrorText(code, &text)) {
    suffix = BareSuffix(code);
  } else if (text.size() + 20 < capacity) {
    suffix = SuffixWithText(code, text);
  } else {
    OutputDebugStringA("getErrorCodeMsg buffer size is to small");
    suffix = BareSuffix(code);
  }
  CopyBounded(out, capacity < kSuffixLimit ? capacity : kSuffixLimit, suffix);
  return code;
}

bool dump_output_msg(const char* format, const wchar_t* suffix, wchar_t (&out)[kWideLineCapacity],
                     va_list* args) {
  out[0] = L'\0';
  char message[kMessageBufferSize];
  if (!formatLogMessage(message, format, args))
    return false;
  std::wstring wide;
  const int length = static_cast<int>(std::strlen(message));
  if (length > 0) {
    const int needed =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, message, length, nullptr, 0);
    if (needed > 0) {
      wide.resize(static_cast<size_t>(needed));
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, message, length, wide.data(), needed);
    }
    if (needed <= 0) {
      OutputDebugStringA("dump_output_msg AnsiToUnicode fail");
      return false;
    }
  }
  const std::wstring_view tail = suffix != nullptr ? suffix : L"";
  if (wide.size() + tail.size() >= kWideLineCapacity) {
    OutputDebugStringA("dump_output_msg buffer is too small ");
    return false;
  }
  CopyBounded(out, kWideLineCapacity, wide.append(tail));
  return true;
}

void dump_errorcode(FileLogger& logger, const char* format, ...) {
  // The level is read once, so a change by another thread cannot make the checks below disagree.
  const int32_t level = logger.level;
  if (!detail::WritesAnything(logger, level))
    return;
  wchar_t suffix[kErrorSuffixCapacity];
  // The error text is fetched before the message is formatted, as formatting could change the last
  // error.
  getErrorCodeMsg(suffix, kErrorSuffixCapacity);
  wchar_t line[kWideLineCapacity];
  va_list args;
  va_start(args, format);
  const bool built = dump_output_msg(format, suffix, line, &args);
  va_end(args);
  if (!built)
    return;
  const size_t length = std::wcslen(line);
  // Two line-end characters and the terminator must fit behind the text: a length of 1021 fills
  // indexes 1021 to 1023 exactly, and 1022 is refused.
  if (length + 2 >= kWideLineCapacity) {
    OutputDebugStringW(L"dump_errorcode buffer is too small");
    return;
  }
  line[length] = L'\r';
  line[length + 1] = L'\n';
  line[length + 2] = L'\0';
  // The line is built on the stack before locking, so the lock is held only while the two outputs
  // are written.
  std::lock_guard lock(logger.writeMutex);
  if (detail::ReachesDebugger(level))
    OutputDebugStringW(line);
  if (detail::ReachesFile(level)) {
    const std::string narrow = wideToAnsi(line);
    writeFileAll(logger.logFile, narrow.data(), static_cast<DWORD>(narrow.size()));
  }
}

}  // namespace kvlog
