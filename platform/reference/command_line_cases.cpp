/*
 * Splits a fixed table of command lines with CommandLineToArgvW and prints the word count and each
 * word in brackets, so that effects of quotes, backslashes and blanks are visible.
 */
#include "probe_output.h"

namespace reference {

void CommandLineCases() {
  const wchar_t* lines[] = {
      L"prog a b",        L"\"C:\\Program Files\\x.exe\" arg",
      L"p \"a b\" c",     L"p a\\\\b \\\\server\\share",
      L"p a\\\"b",        L"p a\\\\\\\"b",
      L"p \"a\\\\\" b",   L"p \"\" x",
      L"p \"a\"\"b c\"",  L"p \"a\"\"\"b\"",
      L"p \"\"\"a\"\"\"", L"p a\"b c\"d",
      L"p \t a\tb  ",     L"p \"unterminated",
      L"\"p\"x y",        L" p",
  };
  int index = 0;
  for (const wchar_t* line : lines) {
    int count = -1;
    LPWSTR* words = CommandLineToArgvW(line, &count);
    std::string out = Number(static_cast<unsigned long long>(count)) + ":";
    for (int i = 0; words != nullptr && i < count; ++i)
      out += "[" + Escaped(std::wstring(words[i])) + "]";
    // The pointer array and its strings share one block, so one call releases both.
    LocalFree(words);
    Line("cmdline." + Number(index++), out);
  }
}

}  // namespace reference
