// The HKEYs of the process: the predefined roots and the keys that RegOpenKeyExW and
// RegCreateKeyExW opened. An open key remembers where it is stored and through which view it was
// opened, so keys opened below it stay in that view.
#pragma once

#include <string>

#include "registry_store.h"
#include "registry_tree.h"
#include "win32/registry.h"

namespace plat::registry {

struct OpenKey {
  std::string folder;  // the registry folder of the machine that the key was opened on
  Hive hive = Hive::kLocalMachine;
  KeyPath path;  // the stored path, redirection applied
  bool view32 = false;
  REGSAM access = KEY_ALL_ACCESS;
  // A predefined root: it always exists (HKCR even before SOFTWARE\Classes does), and a call
  // without a view of its own uses the process's view.
  bool predefined = false;
};

// The key behind an HKEY; false for a handle that is not a root and not open.
bool LookupKey(HKEY key, OpenKey* found);
HKEY AddKey(OpenKey key);
// Closes an open key; closing a root succeeds and does nothing. False for an unknown handle.
bool RemoveKey(HKEY key);
bool IsPredefinedKey(HKEY key);

}  // namespace plat::registry
