// RegFlushKey: changes reach the hive files as they are made, so nothing is left to write.
#include "registry_handles.h"
#include "win32/registry.h"

LSTATUS RegFlushKey(HKEY key) {
  try {
    plat::registry::OpenKey open;
    return plat::registry::LookupKey(key, &open) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}
