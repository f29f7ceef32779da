// A machine description (machine.json) as init needs it: the text to copy into the new root and
// the parts that init itself acts on, all checked before anything is written.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "files_section.h"
#include "registry_section.h"

namespace kvmachine {

struct MachinePlan {
  std::string text;    // machine.json exactly as it will be written
  std::string folder;  // the folder the description was read from; empty for none
  std::wstring userName;
  std::vector<RegistryKey> registry;
  std::vector<PlacedFile> files;
};

// Reads `from`: a folder holding machine.json (machines/NAME) or a description file itself.
// Throws Failure with the file name and the fault (syntax error with its place, a section of the
// wrong kind, a bad registry value or file entry).
MachinePlan LoadMachinePlan(const std::string& from);

// The plan for a root laid out without a description: an empty one.
MachinePlan EmptyMachinePlan();

// Checks a parsed description; `folder` is where its "from" files are read.
MachinePlan PlanFromDescription(const nlohmann::json& description, std::string text,
                                const std::string& folder);

}  // namespace kvmachine
