// Which paths of the C runtime's calls are the machine's.
#pragma once

#include <string>

namespace plat::crt {

// A narrow path that only Windows code would write: a drive letter or a backslash. The C
// library's own names (fopen, remove) map only these, so host code keeps its meaning.
bool LooksLikeWindowsPath(const char* path);
// The host path of a path given to a Windows-only call: a host path (it starts with "/") as it
// is, anything else through the machine root.
std::string HostPathOf(const char* path);
std::string HostPathOf(const wchar_t* path);

}  // namespace plat::crt
