// Windows' command-line rules: how a command line splits into words (CommandLineToArgvW, the C
// run-time) and how a word is quoted so that it splits back unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct ProgramWord {
  std::wstring word;
  size_t end = 0;  // where the rest of the line starts
};

// The first word: up to the first blank outside quotes; quotes toggle and backslashes are plain.
ProgramWord ReadProgramWord(std::wstring_view commandLine);
// The words after the first one: 2n backslashes and a quote give n backslashes and toggle the
// quoting, 2n+1 give n backslashes and a literal quote, other backslashes are plain, and "" inside
// quotes is a literal quote.
std::vector<std::wstring> SplitArguments(std::wstring_view arguments);
// The whole line, the first word included.
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

// The word in a form that SplitArguments gives back unchanged; plain words stay as they are.
std::wstring QuoteArgument(std::wstring_view argument);
// A program path for the first word: quoted when it holds a blank.
std::wstring QuoteProgram(std::wstring_view program);

}  // namespace plat
