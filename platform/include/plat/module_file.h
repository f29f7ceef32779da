// Loading a module from a file that the caller holds open, so that a check of the open file's
// bytes and the load see the same file even when its name is given to another file meanwhile.
#pragma once

#include "kovo/export.h"
#include "win32/types.h"

namespace plat {

// Loads the module that `file` (a handle of CreateFileW) keeps open, under the name that the file
// has in the machine, so that GetModuleFileNameW and GetModuleHandleW know it as if loaded by
// path. Fails with ERROR_FILE_NOT_FOUND when the opened file no longer has that name (it was
// replaced or removed) and with ERROR_SHARING_VIOLATION when another file of that name is
// already loaded; in both cases nothing is loaded. A module loaded this way stays loaded for the
// life of the process (FreeLibrary keeps it), as the loader cannot take it back by name; its
// DllMain gets DLL_PROCESS_ATTACH when the call maps it (ERROR_DLL_INIT_FAILED when it refuses)
// and never DLL_PROCESS_DETACH.
KOVO_EXPORT HMODULE LoadLibraryFromOpenFile(HANDLE file);

}  // namespace plat
