// The simulated machine: every piece of state that a Windows machine would hold lives under one
// folder, the machine root. A process finds it from KOVO_MACHINE, else from the nearest folder
// above its own executable that holds a machine.json.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kovo/export.h"

namespace plat {

// The machine root as a host path without a trailing slash. Stops the process with a message
// naming KOVO_MACHINE when there is none, as a Windows program cannot run without its machine.
KOVO_EXPORT std::string MachineRoot();
// The same without stopping: false when no machine root can be found.
KOVO_EXPORT bool FindMachineRoot(std::string* root);

// Maps a Windows path ("C:\ProgramData\KOVO\x.ini", "\\?\C:\...", a relative "a\b") to a host
// path: the drive letter to <root>/drive_<letter>, "\" to "/", and each component matched without
// regard to letter case when no exact match exists. Z: is the host's "/" unless the machine has a
// drive_z of its own, so every host file has a Windows name too.
KOVO_EXPORT std::string ToHostPath(std::wstring_view windowsPath);
// The Windows name of a host path: "<root>/drive_c/x" is "C:\x", anything else "Z:\...".
KOVO_EXPORT std::wstring ToWindowsPath(std::string_view hostPath);

// The parsed <root>/machine.json, read again when the file changes; an empty object when there is
// none or it does not parse.
KOVO_EXPORT nlohmann::json MachineDescription();
// The same without a copy: the parsed description, shared until the file changes.
KOVO_EXPORT std::shared_ptr<const nlohmann::json> SharedMachineDescription();

// FAN and FanModeRunner behave as 32-bit processes: registry redirection to WOW6432Node, 32-bit
// affinity masks, the layouts that a file or a peer sees. A program marks itself at start-up.
KOVO_EXPORT void SetProcessIs32Bit(bool is32Bit);
KOVO_EXPORT bool ProcessIs32Bit();

// The user name of the machine's signed-in user ("host.userName" in machine.json, else "User").
KOVO_EXPORT std::wstring MachineUserName();

}  // namespace plat
