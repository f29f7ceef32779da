// One printf-style formatter with the rules of the Windows run-time, for every format text of the
// system: in a wide format "%s" is wide text and "%S" narrow, in a narrow format the reverse;
// "%ls"/"%ws" and "%hs" say it explicitly; "l" on d, i, u, o, x is 32-bit (a Windows long),
// "ll", "I64" and "j" are 64-bit, "I" and "z" pointer-sized; "%p" prints all hex digits in upper
// case without "0x"; "L" on a floating conversion is a plain double, as on Windows.
#pragma once

#include <cstdarg>
#include <string>

#include "kovo/export.h"

namespace plat {

// Both return false (and leave what was formatted so far) on a conversion that the Windows
// run-time refuses, such as "%n".
KOVO_EXPORT bool FormatWide(std::wstring* out, const wchar_t* format, va_list args);
KOVO_EXPORT bool FormatNarrow(std::string* out, const char* format, va_list args);

KOVO_EXPORT std::wstring FormatW(const wchar_t* format, ...);
KOVO_EXPORT std::string FormatA(const char* format, ...);

}  // namespace plat
