/*
 * Cuts the word after the switch out of a command line and returns it only when it can be part of
 * a plain file name.
 */
#include "log_word_switch.h"

#include "win32.h"

namespace kvlog::detail {
namespace {

constexpr std::wstring_view kSwitch = L"-logAnthorFile";

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

bool IsSafeFileNamePart(std::wstring_view word) {
  if (word.find(L"..") != std::wstring_view::npos)
    return false;
  for (wchar_t c : word) {
    if (c < 0x20 || c == 0x7F)
      return false;
    if (std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos)
      return false;
  }
  return true;
}

}  // namespace

std::wstring LogWordFromCommandLine(std::wstring_view commandLine) {
  const size_t found = commandLine.find(kSwitch);
  if (found == std::wstring_view::npos)
    return {};
  std::wstring_view rest = commandLine.substr(found + kSwitch.size());
  // At least a blank and one character must follow; the blank test also refuses a longer switch
  // such as "-logAnthorFiles".
  if (rest.size() < 2 || !IsBlank(rest.front()))
    return {};
  while (!rest.empty() && IsBlank(rest.front()))
    rest.remove_prefix(1);
  size_t end = 0;
  while (end < rest.size() && !IsBlank(rest[end]))
    ++end;
  // Quotes are not parsed: a quoted word keeps its opening quote here, and the name check then
  // refuses it.
  const std::wstring_view word = rest.substr(0, end);
  if (word.size() >= MAX_PATH || !IsSafeFileNamePart(word))
    return {};
  return std::wstring(word);
}

}  // namespace kvlog::detail
