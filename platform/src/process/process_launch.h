// Starting a host program as a Windows child process: never through a shell, with the parent's
// machine, and with the handles that PROCESS_INFORMATION hands back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win32/process.h"

namespace plat {

struct LaunchRequest {
  std::string program;  // host path
  // What is executed when it is not `program` itself: /proc/self/fd/N of a file held open.
  std::string executable;
  std::vector<std::wstring> arguments;  // argv, the program word first
  // The child's environment as NAME=VALUE entries; none means the parent's own.
  std::optional<std::vector<std::string>> environment;
  std::string directory;  // host path; empty keeps the parent's
};

// The folders that a bare program name is looked for in: the executable's folder, the current
// folder, System32, the Windows folder, PATH.
std::vector<std::wstring> ProgramSearchFolders();
// The host path of a program: a name with a folder part is taken as it is, a bare name searched
// for; a name without an extension also as "name.exe".
std::optional<std::string> LocateProgram(const std::wstring& name,
                                         const std::vector<std::wstring>& folders);

// Starts the child and fills `information`; returns ERROR_SUCCESS or the Windows error.
DWORD Launch(const LaunchRequest& request, PROCESS_INFORMATION* information);

}  // namespace plat
