// The registry hives of a machine root, checked before kvmachine changes them. The layer reads a
// hive leniently and writes back only what it understood, so a hive with one damaged entry would
// lose that entry (and everything below it) on the next change: kvmachine refuses such a hive.
#pragma once

#include <string>

namespace kvmachine {

// Throws Failure with the hive file, the key and value, and the reason for the first damaged entry
// of any hive file under <root>/registry.
void CheckHives(const std::string& root);

// The same for one hive file's text; `file` names it in the message.
void CheckHiveText(const std::string& text, const std::string& file);

}  // namespace kvmachine
