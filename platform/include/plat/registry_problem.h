// The last hive problem that this process met: a hive file or change log that could not be read,
// or a change log kept aside. Tools that show a machine's registry name it rather than show an
// empty registry.
#pragma once

#include <string>

#include "kovo/export.h"

namespace plat {

// Empty when no registry call of this process met a damaged or unreadable hive.
KOVO_EXPORT std::string LastRegistryProblem();

}  // namespace plat
