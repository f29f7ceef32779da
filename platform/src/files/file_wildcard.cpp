#include "file_wildcard.h"

#include "plat/text.h"

namespace plat {
namespace {

bool SameCharacter(wchar_t a, wchar_t b, bool caseSensitive) {
  return a == b || (!caseSensitive && FoldCase(a) == FoldCase(b));
}

// Greedy match with one backtrack point: the last "*" seen takes one more character whenever
// the rest fails, which is enough because a later "*" supersedes an earlier one.
bool GlobMatch(std::wstring_view name, std::wstring_view pattern, bool caseSensitive) {
  size_t n = 0;
  size_t p = 0;
  size_t starPattern = std::wstring_view::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      starPattern = p++;
      starName = n;
    } else if (p < pattern.size() &&
               (pattern[p] == L'?' || SameCharacter(pattern[p], name[n], caseSensitive))) {
      ++p;
      ++n;
    } else if (starPattern != std::wstring_view::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*')
    ++p;
  return p == pattern.size();
}

// A final "." matches the end of a name as well as a dot there, and a "*" just before it stops
// short of the name's last dot: "*." lists the names without an extension, "readme." finds
// "readme" and "a.txt." finds "a.txt".
bool MatchesEndingInDot(std::wstring_view name, std::wstring_view pattern, bool caseSensitive) {
  const std::wstring_view before = pattern.substr(0, pattern.size() - 1);
  if (!name.empty() && name.back() == L'.' &&
      GlobMatch(name.substr(0, name.size() - 1), before, caseSensitive))
    return true;
  if (before.empty() || before.back() != L'*')
    return GlobMatch(name, before, caseSensitive);
  const std::wstring_view head = before.substr(0, before.size() - 1);
  const size_t lastDot = name.rfind(L'.');
  for (size_t end = lastDot == std::wstring_view::npos ? 0 : lastDot + 1; end <= name.size(); ++end)
    if (GlobMatch(name.substr(0, end), head, caseSensitive))
      return true;
  return false;
}

}  // namespace

bool MatchesWildcard(std::wstring_view name, std::wstring_view pattern, bool caseSensitive) {
  if (pattern == L"*.*")
    pattern = L"*";
  if (!pattern.empty() && pattern.back() == L'.')
    return MatchesEndingInDot(name, pattern, caseSensitive);
  if (GlobMatch(name, pattern, caseSensitive))
    return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*" &&
      name.find(L'.') == std::wstring_view::npos)
    return GlobMatch(name, pattern.substr(0, pattern.size() - 2), caseSensitive);
  return false;
}

}  // namespace plat
