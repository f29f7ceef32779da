// Journals of the machine root: one JSON object per line, appended whole under a file lock, so
// that the lines of several processes never interleave and a test reads what each call did.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace plat {

// Appends `entry` to <root>/<relativePath>, making its folder; false when it cannot be written.
bool AppendMachineJournal(const std::string& relativePath, const nlohmann::json& entry);

// The host path <root>/<relativePath> of the machine, with its folder made (owner-only).
std::string MachineFile(const std::string& relativePath);

}  // namespace plat
