// RegFlushKey: writes the key's hive file whole, with every logged change, and puts it on disk,
// as Windows writes a hive that it otherwise flushes lazily.
#include "registry_handles.h"
#include "registry_store.h"
#include "win32/registry.h"

LSTATUS RegFlushKey(HKEY key) {
  try {
    plat::registry::OpenKey open;
    if (!plat::registry::LookupKey(key, &open))
      return ERROR_INVALID_HANDLE;
    return plat::registry::FlushHive(open.folder, open.hive);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_GEN_FAILURE;
  }
}
