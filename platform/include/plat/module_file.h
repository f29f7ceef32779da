// Loading a module or starting a program from a file that the caller holds open, so that a check
// of the open file's bytes and the load or start see the same file even when its name is given to
// another file meanwhile.
#pragma once

#include "kovo/export.h"
#include "win32/process.h"
#include "win32/types.h"

namespace plat {

// Loads the module that `file` (a handle of CreateFileW) keeps open, under the name that the file
// has in the machine, so that GetModuleFileNameW and GetModuleHandleW know it as if loaded by
// path, and FreeLibrary frees it as such (DLL_PROCESS_DETACH on the last free). Fails with
// ERROR_FILE_NOT_FOUND when the opened file no longer has that name (it was replaced or removed)
// and with ERROR_SHARING_VIOLATION when another file of that name is already loaded; in both
// cases nothing is loaded. A file that is loaded already is the same module, counted once more.
KOVO_EXPORT HMODULE LoadLibraryFromOpenFile(HANDLE file);

// Starts the program that `file` (a handle of CreateFileW with read access) keeps open, as
// CreateProcessW starts an application name: the command line gives the argv (the file's own
// name when null), and the flags, environment and folder mean what they mean there. The program
// started is the opened file itself; ERROR_FILE_NOT_FOUND when its name no longer names it (it
// was replaced or removed), and then nothing starts. The file must be an ELF program.
KOVO_EXPORT BOOL CreateProcessFromOpenFile(HANDLE file, LPWSTR commandLine, DWORD creationFlags,
                                           LPVOID environment, LPCWSTR currentDirectory,
                                           LPPROCESS_INFORMATION processInformation);

}  // namespace plat
