/*
 * Splits command lines into words and builds words that survive the splitting. The first word has
 * rules of its own, without escapes, so ReadProgramWord reads it and reports where it stopped;
 * SplitCommandLine then hands the remainder to SplitArguments, where backslashes before a quote
 * count. Quoting is divided the same way: QuoteProgram suits the first word, QuoteArgument the
 * later ones. A change to one side's rules needs the matching change on the other. No state is
 * kept between calls.
 */
#include "process_command_line.h"

namespace plat {
namespace {

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

}  // namespace

ProgramWord ReadProgramWord(std::wstring_view line) {
  ProgramWord result;
  // A program word that starts with a quote ends at the next one, whatever follows it.
  if (!line.empty() && line.front() == L'"') {
    // Without a closing quote the word is all that follows the opening one, and nothing is left
    // for arguments.
    size_t close = line.find(L'"', 1);
    result.word = std::wstring(
        line.substr(1, close == std::wstring_view::npos ? line.size() - 1 : close - 1));
    result.end = close == std::wstring_view::npos ? line.size() : close + 1;
    return result;
  }
  bool quoted = false;
  size_t i = 0;
  for (; i < line.size(); ++i) {
    wchar_t c = line[i];
    if (c == L'"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && IsBlank(c))
      break;
    result.word += c;
  }
  // Points at the blank itself, which SplitArguments skips. A line that starts with a blank gives
  // an empty program word and end 0.
  result.end = i;
  return result;
}

std::vector<std::wstring> SplitArguments(std::wstring_view line) {
  std::vector<std::wstring> words;
  size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i]))
      ++i;
    if (i >= line.size())
      break;
    std::wstring word;
    // An unclosed quote simply runs to the end of the line, blanks included. A pair of quotes
    // alone still yields an empty word.
    bool quoted = false;
    while (i < line.size()) {
      wchar_t c = line[i];
      if (c == L'\\') {
        size_t backslashes = 0;
        while (i < line.size() && line[i] == L'\\') {
          ++backslashes;
          ++i;
        }
        if (i < line.size() && line[i] == L'"') {
          word.append(backslashes / 2, L'\\');
          // For an even count the quote is left in place, and the next turn of the loop handles it
          // as an ordinary one. Three backslashes and a quote give one backslash and a literal
          // quote.
          if (backslashes % 2 == 1) {
            word += L'"';
            ++i;
          }
        } else {
          word.append(backslashes, L'\\');
        }
        continue;
      }
      if (c == L'"') {
        // Two quotes inside a quoted part give one and end the quoted part.
        if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          word += L'"';
          quoted = false;
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && IsBlank(c))
        break;
      word += c;
      ++i;
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  ProgramWord program = ReadProgramWord(line);
  std::vector<std::wstring> words{std::move(program.word)};
  for (std::wstring& word : SplitArguments(line.substr(program.end)))
    words.push_back(std::move(word));
  return words;
}

std::wstring QuoteArgument(std::wstring_view argument) {
  // An empty argument needs quotes, or it would vanish when the line is split.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring quoted = L"\"";
  // Backslashes are held back until the next character shows whether they must be doubled. One
  // backslash before a quote is written as three and the quote.
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    if (c == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // Backslashes before the closing quote are doubled so that it stays a closing quote.
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

// Nothing is escaped, since ReadProgramWord takes backslashes as they are.
std::wstring QuoteProgram(std::wstring_view program) {
  if (!program.empty() && program.find_first_of(L" \t") == std::wstring_view::npos)
    return std::wstring(program);
  return L"\"" + std::wstring(program) + L"\"";
}

}  // namespace plat
