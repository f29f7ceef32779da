// Recursive deletion of a registry key of HKEY_LOCAL_MACHINE in the 32-bit view.
#pragma once

#include <cstdint>

#include "win32/types.h"

inline constexpr size_t kRegistryKeyTreePathCapacity = 520;

// `root` is ignored: the key is always taken from HKEY_LOCAL_MACHINE. `keyPath` must be a
// writable buffer of kRegistryKeyTreePathCapacity characters; it is extended while the walk
// recurses and reads as before when the call returns. 1 when the key is gone (also when it never
// existed), 0 otherwise. A path that would not fit the buffer deletes nothing and gives 0.
int32_t DeleteRegistryKeyTree(HKEY root, wchar_t* keyPath);
