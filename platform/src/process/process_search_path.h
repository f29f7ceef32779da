// The folders that a bare module or program name is looked for in, and the small path helpers that
// the loader and the process starter share. Folders are Windows paths; a hit is a host path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The host path of the running executable (/proc/self/exe).
std::string ExecutableHostPath();
std::wstring ExecutableWindowsPath();

// "C:\a\b.dll" -> "C:\a"; a name without a folder gives "".
std::wstring FolderOf(std::wstring_view windowsPath);
std::wstring_view FileNameOf(std::wstring_view windowsPath);
// True when the name says where it lives: a backslash, a slash or a drive.
bool HasFolderPart(std::wstring_view name);
// True when the file name part has a dot (a trailing dot counts: it says "no extension").
bool HasExtension(std::wstring_view name);

std::wstring SystemFolder();
std::wstring WindowsFolder();
std::wstring CurrentFolder();
// The folders of the Windows PATH variable, empty entries left out.
std::vector<std::wstring> PathVariableFolders();

bool IsRegularFile(const std::string& hostPath);
// The host path of the first folder that holds `name` as a regular file.
std::optional<std::string> FindInFolders(const std::vector<std::wstring>& folders,
                                         std::wstring_view name);
// The canonical host path (symbolic links resolved), or the path itself when it cannot be.
std::string CanonicalHostPath(const std::string& hostPath);

}  // namespace plat
