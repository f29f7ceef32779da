// The wildcards of FindFirstFileW: "*" for any run of characters, "?" for one.
#pragma once

#include <string_view>

namespace plat {

// Matches a whole file name. As on Windows, "*.*" matches every name, and a pattern that ends
// in ".*" also matches the name without any extension ("readme.*" matches "readme"); one that
// ends in "." matches names without one ("*." lists them, "readme." finds "readme").
bool MatchesWildcard(std::wstring_view name, std::wstring_view pattern, bool caseSensitive);

}  // namespace plat
