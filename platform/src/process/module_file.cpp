// Loading the module that an open file handle holds. The loader opens /proc/self/fd/N, which is
// the open file itself whatever its name names now, and the module joins the loader's table
// under the name the file has, so it is counted and freed like a module loaded by name.
#include <limits.h>
#include <unistd.h>

#include <string>

#include "file_object.h"
#include "module_table.h"
#include "plat/machine.h"
#include "plat/module_file.h"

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
  try {
    std::string name;
    if (!NameOfOpenFile(object->fd(), &name)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    HMODULE module = LoadModuleFromDescriptor(object->fd(), name, &error);
    SetLastError(module != nullptr ? ERROR_SUCCESS : error);
    return module;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

}  // namespace plat
