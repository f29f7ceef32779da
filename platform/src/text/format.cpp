// The formatter behind every format text of the system. It reads the conversions with the rules
// of the Windows run-time (see plat/format.h) and does the text work itself; only the digits of
// numbers come from snprintf, through a conversion spec rebuilt here with an explicit length, so
// that glibc never reads a format of the system.
#include "plat/format.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <string_view>
#include <type_traits>

#include "format_utf8.h"
#include "plat/text.h"

namespace plat {
namespace {

// va_list is an array type on some ABIs; wrapping a copy lets the engine pass it by reference.
struct Arguments {
  va_list list;
};

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kPointer, kWide, kLongDouble };

struct Conversion {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // -1: none given
  Length length = Length::kNone;
  char type = 0;  // 0: the format ended inside the conversion
};

template <typename CharT>
bool IsDigit(CharT c) {
  return c >= '0' && c <= '9';
}

// Reads a decimal field; false when it does not fit an int, which the run-time refuses too.
template <typename CharT>
bool ReadNumber(const CharT*& p, int* value) {
  long long n = 0;
  while (IsDigit(*p)) {
    n = n * 10 + (*p++ - '0');
    if (n > INT_MAX)
      return false;
  }
  *value = static_cast<int>(n);
  return true;
}

template <typename CharT>
bool Starts(const CharT* p, const char* text) {
  for (; *text != '\0'; ++p, ++text)
    if (*p != static_cast<CharT>(*text))
      return false;
  return true;
}

template <typename CharT>
Length ReadLength(const CharT*& p) {
  struct Prefix {
    const char* text;
    Length length;
  };
  // Longer prefixes first, so that "ll" and "I64" are not read as "l" and "I".
  static constexpr Prefix kPrefixes[] = {
      {"I64", Length::kLongLong}, {"I32", Length::kLong},     {"hh", Length::kChar},
      {"ll", Length::kLongLong},  {"h", Length::kShort},      {"l", Length::kLong},
      {"w", Length::kWide},       {"L", Length::kLongDouble}, {"j", Length::kLongLong},
      {"z", Length::kPointer},    {"t", Length::kPointer},    {"I", Length::kPointer},
  };
  for (const Prefix& prefix : kPrefixes) {
    if (Starts(p, prefix.text)) {
      p += std::char_traits<char>::length(prefix.text);
      return prefix.length;
    }
  }
  return Length::kNone;
}

// Parses what follows a '%'; false for a field that the run-time refuses.
template <typename CharT>
bool ReadConversion(const CharT*& p, Arguments& args, Conversion* c) {
  for (;; ++p) {
    if (*p == '-') {
      c->left = true;
    } else if (*p == '+') {
      c->plus = true;
    } else if (*p == ' ') {
      c->space = true;
    } else if (*p == '#') {
      c->alternate = true;
    } else if (*p == '0') {
      c->zero = true;
    } else {
      break;
    }
  }
  if (*p == '*') {
    ++p;
    int width = va_arg(args.list, int);
    if (width < 0) {
      if (width == INT_MIN)
        return false;
      c->left = true;
      width = -width;
    }
    c->width = width;
  } else if (!ReadNumber(p, &c->width)) {
    return false;
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      ++p;
      int precision = va_arg(args.list, int);
      c->precision = precision < 0 ? -1 : precision;
    } else if (!ReadNumber(p, &c->precision)) {
      return false;
    }
  }
  c->length = ReadLength(p);
  if (*p == '\0')
    return true;
  // Only ASCII letters name conversions; anything else is kept as an unknown one.
  auto type = static_cast<std::make_unsigned_t<CharT>>(*p);
  c->type = type < 0x80 ? static_cast<char>(type) : '?';
  ++p;
  return true;
}

template <typename CharT>
void AppendAscii(std::basic_string<CharT>* out, std::string_view text) {
  for (char ch : text)
    out->push_back(static_cast<CharT>(static_cast<unsigned char>(ch)));
}

void AppendNarrow(std::string* out, std::string_view text) {
  out->append(text);
}
void AppendNarrow(std::wstring* out, std::string_view text) {
  out->append(FromUtf8(text));
}
void AppendWide(std::string* out, std::wstring_view text) {
  out->append(ToUtf8(text));
}
void AppendWide(std::wstring* out, std::wstring_view text) {
  out->append(text);
}

// Width padding of text-like fields (strings, characters, pointers). As on Windows, the '0' flag
// pads them with zeros too.
template <typename CharT>
void AppendPadded(std::basic_string<CharT>* out, const std::basic_string<CharT>& text,
                  const Conversion& c) {
  size_t width = static_cast<size_t>(c.width);
  size_t pad = text.size() < width ? width - text.size() : 0;
  CharT fill = c.zero && !c.left ? CharT('0') : CharT(' ');
  if (!c.left)
    out->append(pad, fill);
  out->append(text);
  if (c.left)
    out->append(pad, CharT(' '));
}

// The narrow spec for snprintf: flags, width and precision as parsed, then `tail` (the length
// and the conversion letter).
std::string NumberSpec(const Conversion& c, const char* tail) {
  std::string spec = "%";
  if (c.left)
    spec += '-';
  if (c.plus)
    spec += '+';
  if (c.space)
    spec += ' ';
  if (c.alternate)
    spec += '#';
  if (c.zero)
    spec += '0';
  if (c.width > 0)
    spec += std::to_string(c.width);
  if (c.precision >= 0)
    spec += '.' + std::to_string(c.precision);
  spec += tail;
  return spec;
}

template <typename Value>
bool PrintNumber(std::string* digits, const std::string& spec, Value value) {
  char small[128];
  int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n < 0)
    return false;
  if (static_cast<size_t>(n) < sizeof small) {
    digits->assign(small, static_cast<size_t>(n));
    return true;
  }
  digits->assign(static_cast<size_t>(n) + 1, '\0');
  if (std::snprintf(digits->data(), digits->size(), spec.c_str(), value) != n)
    return false;
  digits->resize(static_cast<size_t>(n));
  return true;
}

long long ReadSigned(Arguments& args, Length length) {
  switch (length) {
    case Length::kChar:
      return static_cast<signed char>(va_arg(args.list, int));
    case Length::kShort:
      return static_cast<short>(va_arg(args.list, int));
    case Length::kLongLong:
      return va_arg(args.list, long long);
    case Length::kPointer:
      return va_arg(args.list, intptr_t);
    default:  // none, and "l": a Windows long is 32-bit
      return va_arg(args.list, int);
  }
}

unsigned long long ReadUnsigned(Arguments& args, Length length) {
  switch (length) {
    case Length::kChar:
      return static_cast<unsigned char>(va_arg(args.list, unsigned int));
    case Length::kShort:
      return static_cast<unsigned short>(va_arg(args.list, unsigned int));
    case Length::kLongLong:
      return va_arg(args.list, unsigned long long);
    case Length::kPointer:
      return va_arg(args.list, uintptr_t);
    default:
      return va_arg(args.list, unsigned int);
  }
}

// Whether a string or character field holds wide text: the length says it when given, else the
// lower-case letter takes the format's own width and the upper-case one the other.
template <typename CharT>
bool IsWideField(const Conversion& c) {
  if (c.length == Length::kChar || c.length == Length::kShort)
    return false;
  if (c.length == Length::kLong || c.length == Length::kLongLong || c.length == Length::kWide)
    return true;
  bool wideFormat = std::is_same_v<CharT, wchar_t>;
  return (c.type == 's' || c.type == 'c') ? wideFormat : !wideFormat;
}

template <typename CharT>
void AppendString(std::basic_string<CharT>* out, Arguments& args, const Conversion& c) {
  std::basic_string<CharT> text;
  // A precision counts characters of the argument and bounds what is read of it.
  size_t limit = c.precision >= 0 ? static_cast<size_t>(c.precision) : SIZE_MAX;
  if (IsWideField<CharT>(c)) {
    const wchar_t* s = va_arg(args.list, const wchar_t*);
    if (s == nullptr)
      s = L"(null)";
    AppendWide(&text, std::wstring_view(s, wcsnlen(s, limit)));
  } else {
    const char* s = va_arg(args.list, const char*);
    if (s == nullptr)
      s = "(null)";
    std::string_view bytes(s, strnlen(s, limit));
    if (c.precision >= 0)
      bytes = bytes.substr(0, detail::CompleteUtf8Prefix(bytes));
    AppendNarrow(&text, bytes);
  }
  AppendPadded(out, text, c);
}

template <typename CharT>
void AppendCharacter(std::basic_string<CharT>* out, Arguments& args, const Conversion& c) {
  std::basic_string<CharT> text;
  int value = va_arg(args.list, int);
  if (IsWideField<CharT>(c)) {
    wchar_t ch = static_cast<wchar_t>(value);
    AppendWide(&text, std::wstring_view(&ch, 1));
  } else {
    char ch = static_cast<char>(value);
    AppendNarrow(&text, std::string_view(&ch, 1));
  }
  AppendPadded(out, text, c);
}

template <typename CharT>
void AppendPointer(std::basic_string<CharT>* out, Arguments& args, const Conversion& c) {
  char digits[32];
  auto value = reinterpret_cast<uintptr_t>(va_arg(args.list, void*));
  std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(sizeof(void*) * 2),
                static_cast<unsigned long long>(value));
  std::basic_string<CharT> text;
  AppendAscii(&text, digits);
  Conversion spaces = c;
  spaces.zero = false;
  AppendPadded(out, text, spaces);
}

// One conversion; false when the run-time would refuse it.
template <typename CharT>
bool AppendConversion(std::basic_string<CharT>* out, Arguments& args, const Conversion& c) {
  std::string digits;
  switch (c.type) {
    case 'd':
    case 'i':
      if (!PrintNumber(&digits, NumberSpec(c, "lld"), ReadSigned(args, c.length)))
        return false;
      break;
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      const char tail[] = {'l', 'l', c.type, '\0'};
      if (!PrintNumber(&digits, NumberSpec(c, tail), ReadUnsigned(args, c.length)))
        return false;
      break;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
      // "L" is a plain double, as long double is on Windows.
      const char tail[] = {c.type, '\0'};
      if (!PrintNumber(&digits, NumberSpec(c, tail), va_arg(args.list, double)))
        return false;
      break;
    }
    case 's':
    case 'S':
      AppendString(out, args, c);
      return true;
    case 'c':
    case 'C':
      AppendCharacter(out, args, c);
      return true;
    case 'p':
      AppendPointer(out, args, c);
      return true;
    case '%':
      out->push_back(CharT('%'));
      return true;
    default:  // "%n" and letters that name no conversion
      return false;
  }
  AppendAscii(out, digits);
  return true;
}

template <typename CharT>
bool Format(std::basic_string<CharT>* out, const CharT* format, Arguments& args) {
  out->clear();
  if (format == nullptr)
    return false;
  const CharT* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      const CharT* start = p;
      while (*p != '\0' && *p != '%')
        ++p;
      out->append(start, p);
      continue;
    }
    ++p;
    Conversion conversion;
    if (!ReadConversion(p, args, &conversion))
      return false;
    if (conversion.type == 0)
      return false;  // the format ends inside a conversion
    if (!AppendConversion(out, args, conversion))
      return false;
  }
  return true;
}

template <typename CharT>
bool FormatCaught(std::basic_string<CharT>* out, const CharT* format, va_list list) {
  if (out == nullptr)
    return false;
  Arguments args;
  va_copy(args.list, list);
  bool ok = false;
  try {
    ok = Format(out, format, args);
  } catch (const std::exception&) {  // out of memory: no exception leaves the layer
    ok = false;
  }
  va_end(args.list);
  return ok;
}

}  // namespace

bool FormatWide(std::wstring* out, const wchar_t* format, va_list args) {
  return FormatCaught(out, format, args);
}

bool FormatNarrow(std::string* out, const char* format, va_list args) {
  return FormatCaught(out, format, args);
}

std::wstring FormatW(const wchar_t* format, ...) {
  std::wstring out;
  va_list args;
  va_start(args, format);
  FormatWide(&out, format, args);
  va_end(args);
  return out;
}

std::string FormatA(const char* format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  FormatNarrow(&out, format, args);
  va_end(args);
  return out;
}

}  // namespace plat
