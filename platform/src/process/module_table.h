// The loader's table, for the other ways into it than a file name.
#pragma once

#include <string>

#include "win32/types.h"

namespace plat {

// Maps the module that the open descriptor `fd` holds and records it under `hostPath`, the name
// that the file has, as a module loaded by that name: counted, freed by FreeLibrary, told of
// attach and detach. ERROR_FILE_NOT_FOUND when `hostPath` no longer names the opened file.
HMODULE LoadModuleFromDescriptor(int fd, const std::string& hostPath, DWORD* error);

}  // namespace plat
