// Loading the module that an open file handle holds. The loader opens /proc/self/fd/N, which is
// the open file itself whatever its name names now; the module is then made known to the
// layer's module table under the file's name by a lookup that never loads (RTLD_NOLOAD finds an
// object by its file's identity), so only the opened file can ever be mapped.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "file_object.h"
#include "plat/machine.h"
#include "plat/module_file.h"
#include "win32/modules.h"

namespace plat {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

bool NameOfOpenFile(int fd, std::string* name) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX];
  ssize_t size = readlink(link.c_str(), buffer, sizeof buffer);
  if (size <= 0 || static_cast<size_t>(size) >= sizeof buffer)
    return false;
  name->assign(buffer, static_cast<size_t>(size));
  return name->front() == '/' && !name->ends_with(kDeletedMark);
}

}  // namespace

HMODULE LoadLibraryFromOpenFile(HANDLE file) {
  std::shared_ptr<FileObject> object = LookupFile(file);
  if (object == nullptr)
    return nullptr;
  std::string name;
  if (!NameOfOpenFile(object->fd(), &name)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const std::string link = "/proc/self/fd/" + std::to_string(object->fd());
  // A module that is mapped already (this file, by name or by identity) is initialised already.
  void* known = dlopen(link.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  const bool fresh = known == nullptr;
  if (known != nullptr)
    dlclose(known);
  void* opened = dlopen(link.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (opened == nullptr) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  HMODULE module = nullptr;
  std::wstring windowsName = ToWindowsPath(name);
  if (!GetModuleHandleExW(0, windowsName.c_str(), &module) || module == nullptr) {
    dlclose(opened);  // the name now belongs to another file
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (static_cast<void*>(module) != opened) {
    FreeLibrary(module);
    dlclose(opened);
    SetLastError(ERROR_SHARING_VIOLATION);
    return nullptr;
  }
  // The layer's table took the module as one it found loaded, so DLL_PROCESS_ATTACH is ours to
  // give. As the module stays loaded, DLL_PROCESS_DETACH never follows.
  auto dllMain = ProcAs<PDLL_MAIN>(GetProcAddress(module, "DllMain"));
  if (fresh && dllMain != nullptr && !dllMain(module, DLL_PROCESS_ATTACH, nullptr)) {
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return module;
}

}  // namespace plat
