// The registry hive files of a machine root, checked before kvmachine changes them. The layer
// keeps the entries of a hive that it cannot read, but no program sees them: kvmachine refuses
// such a hive and names the entry, so that it is mended rather than silently missing.
#pragma once

#include <string>

namespace kvmachine {

// Throws Failure with the hive file, the key and value, and the reason for the first damaged entry
// of any hive file under <root>/registry.
void CheckHives(const std::string& root);

// The same for one hive file's text; `file` names it in the message.
void CheckHiveText(const std::string& text, const std::string& file);

}  // namespace kvmachine
