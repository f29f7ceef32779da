// The C runtime locale as Windows names it. glibc knows none of Windows' locale names ("chs")
// and a machine need not have the matching glibc locales, so the layer keeps the code page that
// such a name chose and converts multibyte text of that code page itself (iconv); with no
// Windows name chosen (or "C" set again) the C library's own locale and conversions apply. Where
// the process loads the C library before the layer, its setlocale is the C library's: no Windows
// name is ever chosen, and the _s conversions follow the C library's locale.
#include <iconv.h>
#include <locale.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crt_library.h"
#include "plat/text.h"
#include "win32/crt.h"

namespace {

struct WindowsLocale {
  const char* names[6];
  const char* answer;
  const char* charset;  // iconv's name
};

// Static storage lets current hold a bare pointer into the table and setlocale return its texts
// without copying. Names must be written in lower case, or FindLocale never matches them; null
// fills unused places.
constexpr WindowsLocale kLocales[] = {
    {{"chs", "chinese-simplified", "chinese_china.936", ".936", "zh-cn", "chinese"},
     "Chinese (Simplified)_China.936",
     "GBK"},
    {{"cht", "chinese-traditional", "chinese_taiwan.950", ".950", "zh-tw", nullptr},
     "Chinese (Traditional)_Taiwan.950",
     "BIG5"},
    {{"english_united states.1252", ".1252", "english", "american", "en-us", nullptr},
     "English_United States.1252",
     "CP1252"},
    {{".utf-8", ".utf8", "english_united states.utf8", nullptr, nullptr, nullptr},
     "English_United States.utf8",
     "UTF-8"},
};

// The locale chosen by a Windows name, or null when the C library's locale applies.
std::atomic<const WindowsLocale*> current{nullptr};

using SetLocaleCall = char* (*)(int, const char*);
using ToWideCall = size_t (*)(wchar_t*, const char*, size_t);
using ToNarrowCall = size_t (*)(char*, const wchar_t*, size_t);

const WindowsLocale* FindLocale(const char* name) {
  std::string lower(name);
  // Folds ASCII letters by hand, so the match does not depend on the locale in force. "CHS"
  // becomes "chs" and picks the first entry.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  for (const WindowsLocale& locale : kLocales)
    for (const char* known : locale.names)
      if (known != nullptr && lower == known)
        return &locale;
  return nullptr;
}

// Converts all of `input` (bytes) from one charset into another; false on an invalid or cut
// sequence.
bool Convert(const char* from, const char* to, const char* input, size_t size,
             std::string* output) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1))
    return false;
  output->clear();
  char* in = const_cast<char*>(input);
  size_t left = size;
  char buffer[256];
  bool ok = true;
  // iconv moves in and left forward itself, so each round continues where the last one stopped.
  // Output passes through 256 bytes at a time, which is 64 units of a four-byte wchar_t. Empty
  // input skips the loop and succeeds.
  while (left > 0) {
    char* out = buffer;
    size_t room = sizeof buffer;
    size_t done = iconv(converter, &in, &left, &out, &room);
    output->append(buffer, static_cast<size_t>(out - buffer));
    // E2BIG just means that the buffer is full and another round is needed. An invalid or cut
    // sequence ends the loop; what was converted before it stays in output.
    if (done == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(converter);
  return ok;
}

bool ToWide(const WindowsLocale& locale, const char* source, size_t size, std::wstring* wide) {
  std::string bytes;
  if (!Convert(locale.charset, "WCHAR_T", source, size, &bytes))
    return false;
  // iconv writes raw wchar_t values, so the byte count is divided: the two GBK bytes of one
  // Chinese character give 4 bytes and one unit.
  wide->assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  return true;
}

bool ToNarrow(const WindowsLocale& locale, const wchar_t* source, size_t count,
              std::string* narrow) {
  return Convert("WCHAR_T", locale.charset, reinterpret_cast<const char*>(source),
                 count * sizeof(wchar_t), narrow);
}

// The whole conversion of a terminated text under the current locale; false on an invalid one.
bool WholeToWide(const char* source, std::wstring* wide) {
  if (const WindowsLocale* locale = current.load())
    return ToWide(*locale, source, std::strlen(source), wide);
  static const ToWideCall real = plat::crt::LibraryCall<ToWideCall>("mbstowcs");
  const size_t size = real(nullptr, source, 0);
  if (size == static_cast<size_t>(-1))
    return false;
  wide->assign(size + 1, L'\0');
  real(wide->data(), source, size + 1);
  wide->resize(size);
  return true;
}

bool WholeToNarrow(const wchar_t* source, std::string* narrow) {
  if (const WindowsLocale* locale = current.load())
    return ToNarrow(*locale, source, std::wcslen(source), narrow);
  static const ToNarrowCall real = plat::crt::LibraryCall<ToNarrowCall>("wcstombs");
  const size_t size = real(nullptr, source, 0);
  if (size == static_cast<size_t>(-1))
    return false;
  narrow->assign(size + 1, '\0');
  real(narrow->data(), source, size + 1);
  narrow->resize(size);
  return true;
}

// The C library's copy rule of mbstowcs and wcstombs: at most `limit` units, terminated only
// when there is room; the count excludes the terminator.
template <typename Char, typename Text>
size_t CopyOut(const Text& text, Char* destination, size_t limit) {
  // A null destination asks for the full length, and limit is ignored.
  if (destination == nullptr)
    return text.size();
  // A narrow result is never cut inside a character: every piece converted separately fits.
  const size_t count = text.size() < limit ? text.size() : limit;
  std::memcpy(destination, text.data(), count * sizeof(Char));
  // Five units with limit 5 fill the destination without a terminator; with limit 6 the terminator
  // lands at index 5. Both return 5.
  if (count < limit)
    destination[count] = Char();
  return count;
}

// The _s forms: see crt.h.
template <typename Char, typename Text>
errno_t CopySafe(const Text& text, size_t* converted, Char* destination, size_t destinationCount,
                 size_t count) {
  // wanted excludes the terminator and converted includes it: five units with count 2 copy two,
  // add the terminator and report 3.
  size_t wanted = text.size();
  if (count != _TRUNCATE && count < wanted)
    wanted = count;
  if (destination == nullptr) {
    if (converted != nullptr)
      *converted = wanted + 1;
    return 0;
  }
  // Five units into four places: with _TRUNCATE, three and a terminator are written, converted is
  // 4 and the result is STRUNCATE; otherwise destination becomes an empty text, converted is 0 and
  // the result is ERANGE.
  if (wanted + 1 > destinationCount) {
    if (count != _TRUNCATE) {
      destination[0] = Char();
      if (converted != nullptr)
        *converted = 0;
      return ERANGE;
    }
    wanted = destinationCount - 1;
    std::memcpy(destination, text.data(), wanted * sizeof(Char));
    destination[wanted] = Char();
    if (converted != nullptr)
      *converted = wanted + 1;
    return STRUNCATE;
  }
  std::memcpy(destination, text.data(), wanted * sizeof(Char));
  destination[wanted] = Char();
  if (converted != nullptr)
    *converted = wanted + 1;
  return 0;
}

}  // namespace

KOVO_EXPORT_C char* setlocale(int category, const char* name) {
  static const SetLocaleCall real = plat::crt::LibraryCall<SetLocaleCall>("setlocale");
  const bool chooses = category == LC_ALL || category == LC_CTYPE;
  if (name == nullptr) {
    const WindowsLocale* locale = current.load();
    return chooses && locale != nullptr ? const_cast<char*>(locale->answer) : real(category, name);
  }
  if (const WindowsLocale* locale = FindLocale(name)) {
    if (chooses)
      current.store(locale);
    return const_cast<char*>(locale->answer);
  }
  char* answer = real(category, name);
  if (answer != nullptr && chooses)
    current.store(nullptr);
  return answer;
}

KOVO_EXPORT_C size_t mbstowcs(wchar_t* __restrict destination, const char* __restrict source,
                              size_t limit) {
  if (current.load() == nullptr) {
    static const ToWideCall real = plat::crt::LibraryCall<ToWideCall>("mbstowcs");
    return real(destination, source, limit);
  }
  try {
    std::wstring wide;
    if (source == nullptr || !WholeToWide(source, &wide)) {
      errno = EILSEQ;
      return static_cast<size_t>(-1);
    }
    return CopyOut(wide, destination, limit);
  } catch (...) {
    errno = ENOMEM;
    return static_cast<size_t>(-1);
  }
}

KOVO_EXPORT_C size_t wcstombs(char* __restrict destination, const wchar_t* __restrict source,
                              size_t limit) {
  if (current.load() == nullptr) {
    static const ToNarrowCall real = plat::crt::LibraryCall<ToNarrowCall>("wcstombs");
    return real(destination, source, limit);
  }
  try {
    std::string narrow;
    if (source == nullptr || !WholeToNarrow(source, &narrow)) {
      errno = EILSEQ;
      return static_cast<size_t>(-1);
    }
    return CopyOut(narrow, destination, limit);
  } catch (...) {
    errno = ENOMEM;
    return static_cast<size_t>(-1);
  }
}

errno_t mbstowcs_s(size_t* converted, wchar_t* destination, size_t destinationCount,
                   const char* source, size_t count) {
  // Cleared first, so that the failing returns below report 0.
  if (converted != nullptr)
    *converted = 0;
  if ((destination == nullptr && destinationCount != 0) || source == nullptr) {
    if (destination != nullptr && destinationCount != 0)
      destination[0] = L'\0';
    return EINVAL;
  }
  // CopySafe subtracts one from the size to leave room for the terminator, so a destination of
  // size 0 must not reach it.
  if (destination != nullptr && destinationCount == 0)
    return EINVAL;
  try {
    std::wstring wide;
    std::string bounded(source, count == _TRUNCATE ? std::strlen(source) : strnlen(source, count));
    if (!WholeToWide(bounded.c_str(), &wide)) {
      if (destination != nullptr)
        destination[0] = L'\0';
      return EILSEQ;
    }
    return CopySafe(wide, converted, destination, destinationCount,
                    _TRUNCATE == count ? count : wide.size());
  } catch (...) {
    return ENOMEM;
  }
}

// Makes the same argument checks as mbstowcs_s, then converts the whole source before CopySafe
// applies count.
errno_t wcstombs_s(size_t* converted, char* destination, size_t destinationCount,
                   const wchar_t* source, size_t count) {
  if (converted != nullptr)
    *converted = 0;
  if ((destination == nullptr && destinationCount != 0) || source == nullptr) {
    if (destination != nullptr && destinationCount != 0)
      destination[0] = '\0';
    return EINVAL;
  }
  if (destination != nullptr && destinationCount == 0)
    return EINVAL;
  try {
    std::string narrow;
    // count is in bytes of the result.
    if (!WholeToNarrow(source, &narrow)) {
      // A null destination is allowed here: it means that the caller asks for the needed size.
      if (destination != nullptr)
        destination[0] = '\0';
      return EILSEQ;
    }
    return CopySafe(narrow, converted, destination, destinationCount, count);
  } catch (...) {
    return ENOMEM;
  }
}
