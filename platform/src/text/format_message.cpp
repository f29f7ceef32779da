// FormatMessageW over the layer's message table: the message is found, its inserts and escapes
// are expanded, and the text is copied out or handed over in a local heap block.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "message_table.h"
#include "plat/format.h"
#include "win32/messages.h"
#include "win32/modules.h"

namespace {

constexpr int kMaxInsert = 99;

bool IsKnownLanguage(DWORD language) {
  return language == 0 || language == MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) ||
         language == MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT) ||
         language == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

// The modules whose message tables are the system's: the layer, which stands for the system
// modules, and no module at all.
bool HasSystemTable(LPCVOID module) {
  if (module == nullptr)
    return true;
  HMODULE layer = nullptr;
  // The address of a function in this layer identifies its module; with the refcount unchanged
  // there is no reference to release afterwards.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&FormatMessageW), &layer))
    return false;
  return module == layer;
}

// The arguments of the inserts, read once in order: a va_list gives pointer-sized slots as the
// system reads them, so every insert number up to the highest used takes one.
class Arguments {
 public:
  Arguments(va_list* list, const DWORD_PTR* array) : list_(list), array_(array) {}
  bool Get(int number, DWORD_PTR* value) {
    if (array_ != nullptr) {
      *value = array_[number - 1];
      return true;
    }
    if (list_ == nullptr)
      return false;
    // A va_list only moves forward, so values are kept: if %3 comes first, three slots are read,
    // and a later %1 is served from read_.
    while (static_cast<int>(read_.size()) < number)
      read_.push_back(va_arg(*list_, DWORD_PTR));
    *value = read_[static_cast<size_t>(number - 1)];
    return true;
  }

 private:
  va_list* list_;
  const DWORD_PTR* array_;
  std::vector<DWORD_PTR> read_;
};

std::wstring FormatInsert(const std::wstring& format, DWORD_PTR value) {
  const std::wstring printf = L"%" + format;
  // Strings are taken straight from the pointer held in the slot, with 0 shown as (null). Numeric
  // formats go to the formatter, so "08lX" is run as "%08lX" on the value.
  if (format == L"s" || format == L"ls" || format == L"ws")
    return value != 0 ? std::wstring(reinterpret_cast<const wchar_t*>(value)) : L"(null)";
  if (format == L"S" || format == L"hs")
    return plat::FormatW(L"%hs", reinterpret_cast<const char*>(value));
  return plat::FormatW(printf.c_str(), value);
}

// Expands the message; false with the error when an insert has no argument.
bool Expand(const std::wstring& message, DWORD flags, Arguments& arguments, std::wstring* out,
            DWORD* error) {
  const bool ignoreInserts = flags & FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  for (size_t i = 0; i < message.size(); ++i) {
    wchar_t c = message[i];
    if (width != 0 && (c == L'\r' || c == L'\n')) {
      // With a width the message's own line breaks are blanks; "%n" stays a break.
      if (c == L'\r' && i + 1 < message.size() && message[i + 1] == L'\n')
        ++i;
      out->push_back(L' ');
      continue;
    }
    if (c != L'%' || i + 1 >= message.size()) {
      out->push_back(c);
      continue;
    }
    wchar_t next = message[i + 1];
    // Copies just the percent sign; the digit and a following "!d!" then pass through as ordinary
    // text, so "%1!d!" comes out unchanged.
    if (ignoreInserts && next >= L'1' && next <= L'9') {
      out->push_back(c);
      continue;
    }
    ++i;
    // Ends the message at once: "Done%0\r\n" gives "Done" with no line break.
    if (next == L'0')
      return true;
    if (next >= L'1' && next <= L'9') {
      int number = next - L'0';
      // Takes at most one more digit, so "%123" is insert 12 followed by a literal 3.
      if (i + 1 < message.size() && message[i + 1] >= L'0' && message[i + 1] <= L'9' &&
          number * 10 + (message[i + 1] - L'0') <= kMaxInsert)
        number = number * 10 + (message[++i] - L'0');
      std::wstring format = L"s";
      // A printf format may stand between exclamation marks: "%1!08lX!" gives the format "08lX",
      // and i moves to the closing mark. Without one the insert is a wide string.
      if (i + 1 < message.size() && message[i + 1] == L'!') {
        size_t close = message.find(L'!', i + 2);
        if (close == std::wstring::npos) {
          *error = ERROR_INVALID_PARAMETER;
          return false;
        }
        format = message.substr(i + 2, close - i - 2);
        i = close;
      }
      DWORD_PTR value = 0;
      if (!arguments.Get(number, &value)) {
        *error = ERROR_INVALID_PARAMETER;
        return false;
      }
      *out += FormatInsert(format, value);
      continue;
    }
    switch (next) {
      case L'n':
        *out += L"\r\n";
        break;
      case L'r':
        out->push_back(L'\r');
        break;
      case L't':
        out->push_back(L'\t');
        break;
      default:  // "%%", "%.", "%!", "% " and any other character stand for themselves
        out->push_back(next);
    }
  }
  // A closing line break has become a blank by now, so "Access is denied.\r\n" comes out without a
  // trailing space.
  if (width != 0) {
    while (!out->empty() && out->back() == L' ')
      out->pop_back();
  }
  return true;
}

// Breaks a one-line text into lines of at most `width` characters at blanks.
std::wstring Wrap(const std::wstring& text, DWORD width) {
  // 0 means no width was given; the full mask means no wrapping, though Expand has already turned
  // the message's own breaks into blanks for it.
  if (width == 0 || width == FORMAT_MESSAGE_MAX_WIDTH_MASK)
    return text;
  std::wstring wrapped;
  size_t lineStart = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text.size() - lineStart <= width)
      break;
    // The search starts at lineStart + width, so a blank just past a full line counts: "aaa bbb
    // ccc" at width 7 gives "aaa bbb" and "ccc". With no blank after lineStart the word is cut at
    // the width, which keeps the loop advancing.
    size_t cut = text.rfind(L' ', lineStart + width);
    if (cut == std::wstring::npos || cut <= lineStart)
      cut = lineStart + width;
    wrapped += text.substr(lineStart, cut - lineStart) + L"\r\n";
    lineStart = cut < text.size() && text[cut] == L' ' ? cut + 1 : cut;
    i = lineStart;
  }
  wrapped += text.substr(lineStart);
  return wrapped;
}

}  // namespace

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, va_list* arguments) {
  // Keeps C++ exceptions, such as a failed string allocation, from leaving through a Win32 entry
  // point; they become ERROR_NOT_ENOUGH_MEMORY and 0.
  try {
    if (buffer == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    std::wstring message;
    // A caller's string wins over the table flags, and neither messageId nor languageId is looked
    // at.
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
      if (source == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      message = static_cast<const wchar_t*>(source);
    } else {
      if (!(flags & (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      if (!IsKnownLanguage(languageId)) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return 0;
      }
      // FROM_SYSTEM uses the table whatever source is; FROM_HMODULE alone needs a null source or
      // the layer's own module, else the lookup ends as ERROR_MR_MID_NOT_FOUND.
      const bool system = (flags & FORMAT_MESSAGE_FROM_SYSTEM) ||
                          ((flags & FORMAT_MESSAGE_FROM_HMODULE) && HasSystemTable(source));
      const wchar_t* text = system ? plat::SystemMessageText(messageId) : nullptr;
      if (text == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
      }
      message = text;
    }
    // With the array flag the same parameter is really a pointer to DWORD_PTR values, so at most
    // one of the two forms is passed on; both are null when the caller gave no arguments.
    Arguments values((flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) ? nullptr : arguments,
                     (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)
                         ? reinterpret_cast<const DWORD_PTR*>(arguments)
                         : nullptr);
    std::wstring text;
    DWORD error = ERROR_SUCCESS;
    if (!Expand(message, flags, values, &text, &error)) {
      SetLastError(error);
      return 0;
    }
    text = Wrap(text, flags & FORMAT_MESSAGE_MAX_WIDTH_MASK);
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
      // Here size is a minimum: a 10-character text with size 64 gets a 64-character block and
      // returns 10. buffer is really the address of a pointer that receives the block, which the
      // caller releases with LocalFree.
      const size_t chars = text.size() + 1 > size ? text.size() + 1 : size;
      auto* block = static_cast<wchar_t*>(LocalAlloc(LMEM_FIXED, chars * sizeof(wchar_t)));
      if (block == nullptr)
        return 0;
      std::wmemcpy(block, text.c_str(), text.size() + 1);
      *reinterpret_cast<LPWSTR*>(buffer) = block;
      return static_cast<DWORD>(text.size());
    }
    // Nothing is cut: 10 characters need a size of at least 11, otherwise the buffer stays
    // untouched.
    if (text.size() + 1 > size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}
