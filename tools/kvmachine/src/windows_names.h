// Checks of the Windows names that descriptions and the install table give: a name outside them
// must never make kvmachine write outside the machine root or create a file Windows could not.
#pragma once

#include <string>
#include <string_view>

namespace kvmachine {

// True when `name` can be one component of a Windows path: not empty, not "." or "..", no
// control character, none of \ / : * ? " < > |, and no trailing dot or space.
bool IsValidWindowsName(std::wstring_view name);

// Reads `text` (UTF-8) as an absolute path on a drive of the machine ("C:\ProgramData\x.ini";
// "/" is taken for "\") and returns it with backslashes. Throws Failure naming `what` when the
// path is relative, names Z: (the host's own tree), or has a component that is not a valid name.
std::wstring CheckedDrivePath(const std::string& text, const std::string& what);

// The host path of a checked drive path in the machine at `root`, through the layer's own mapping
// (so existing folders are matched without regard to letter case). Throws Failure when the result
// would lie outside root/drive_<letter>.
std::string HostPathInMachine(const std::string& root, const std::wstring& drivePath);

}  // namespace kvmachine
