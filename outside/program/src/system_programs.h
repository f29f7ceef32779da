// The two system programs that the suite's callers reach services and commands through, for the
// program stand-in installed as them: the service control program (sc.exe) and the command
// processor (cmd.exe).
#pragma once

#include <string>
#include <vector>

namespace kvprogram {

// "sc start NAME [ARGS...]", "sc query NAME", "sc stop NAME" through the layer's service control
// manager. Prints what it did; returns 0, or the Windows error of the failed call.
int RunServiceControl(const std::vector<std::wstring>& arguments);

// "cmd /c COMMAND LINE" (also /k): runs the rest of the command line as one program with its
// arguments, waits for it and returns its exit code (1 when it cannot be started).
int RunCommandProcessor(const std::wstring& commandLine);

}  // namespace kvprogram
