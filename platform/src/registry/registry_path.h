// Key paths as callers give them, and the 32-bit view of HKLM\SOFTWARE.
#pragma once

#include "registry_store.h"
#include "registry_tree.h"

namespace plat::registry {

// Splits "A\B\C" into its names. Leading, trailing and doubled backslashes are tolerated, as the
// subkey arguments of the registry calls are on Windows; NULL and "" are the key itself.
KeyPath SplitKeyPath(const wchar_t* subKey);

// Where the key at `path` of `hive` is stored when seen through the given view: in the 32-bit
// view HKLM\SOFTWARE\X is HKLM\SOFTWARE\WOW6432Node\X. A path that already names WOW6432Node is
// left alone, and so is SOFTWARE\Classes, which both views share (HKCR is that key, so a class
// registered by either kind of process is found by both).
KeyPath StoredPath(Hive hive, KeyPath path, bool view32);

}  // namespace plat::registry
