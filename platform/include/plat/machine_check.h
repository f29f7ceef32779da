// The machine description is checked against machines/machine.schema.json (built into the
// layer) before anything reads it: a damaged description must stop a program with the file, the
// member and the reason, never run it as an empty machine.
#pragma once

#include <string>

#include "kovo/export.h"

namespace plat {

// The schema text that this build checks descriptions against.
KOVO_EXPORT const char* MachineSchemaText();

// Empty when `text` is a valid description; otherwise one line that names `fileName`, the place
// (a line for text that is not JSON, the member's path for a schema mismatch) and the reason.
KOVO_EXPORT std::string CheckMachineDescription(const std::string& text,
                                                const std::string& fileName);

// Empty when `root` is a machine root with a valid description; otherwise the problem, as above
// ("ROOT: no machine root there (no such folder); ..."). Tools report it under their own name.
KOVO_EXPORT std::string CheckMachineRoot(const std::string& root);

// Says why on standard error and the debugger output, then ends the process with status 1.
[[noreturn]] KOVO_EXPORT void StopForDamagedMachine(const std::string& problem);

}  // namespace plat
