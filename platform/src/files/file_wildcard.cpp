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

}  // namespace

bool MatchesWildcard(std::wstring_view name, std::wstring_view pattern, bool caseSensitive) {
  if (pattern == L"*.*")
    pattern = L"*";
  if (GlobMatch(name, pattern, caseSensitive))
    return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*" &&
      name.find(L'.') == std::wstring_view::npos)
    return GlobMatch(name, pattern.substr(0, pattern.size() - 2), caseSensitive);
  return false;
}

}  // namespace plat
