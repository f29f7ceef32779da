// What the registry store tells a person about hive files that it cannot use as they are. A
// damaged hive makes every call fail the same way; one line per problem and process says which
// file and why, so the answer 1012 is never the only trace of it.
#pragma once

#include <string>

namespace plat::registry {

// Writes `line` on the debugger output, and on standard error too when `alsoStandardError`, the
// first time this process meets it; remembers it as the last problem either way.
void ReportOnce(const std::string& line, bool alsoStandardError);

}  // namespace plat::registry
