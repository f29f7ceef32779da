// Windows path arithmetic that needs no file system: the full path of a name relative to the
// current folder, with "." and ".." collapsed, as GetFullPathNameW gives it.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The full Windows path of `path`: "/" becomes "\", runs of separators collapse, "." and ".." are
// resolved (never above the root), and a relative name ("a\b", "\a", "C:a") is joined with the
// current folder. A trailing separator is kept. "\\?\" paths are returned as given.
std::wstring FullWindowsPath(std::wstring_view path);

// The folder part of a Windows path and its last component, split at the last separator.
// "C:\a\*" gives "C:\a" and "*"; "C:\*" gives "C:\" and "*"; "*" gives "" and "*".
void SplitLastComponent(std::wstring_view path, std::wstring* folder, std::wstring* name);

// True for a drive root: "C:\" (or "C:/").
bool IsDriveRoot(std::wstring_view path);

}  // namespace plat
