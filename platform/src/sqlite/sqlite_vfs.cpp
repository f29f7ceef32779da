// SQLite on machine paths. The system opens its databases by Windows path ("C:\ProgramData\...")
// as SQLite does on Windows; the layer registers, as the process's default, a VFS that is the
// unix VFS with one change: a name that is not a host path is mapped through the machine root
// before it becomes the full path of the database. The journal, WAL and lock names derive from
// that full path, so locking and syncing are the unix VFS's own and the sqlite3 tool (or any
// other process of the machine) sees the same file and the same locks at its host path.
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "plat/machine.h"
#include "plat/text.h"

namespace {

constexpr char kVfsName[] = "kovo-machine";

// The unix VFS that ours copies. Its methods read their own pAppData (the I/O method finder),
// so the copy keeps it, and the base lives here.
sqlite3_vfs* baseVfs = nullptr;

sqlite3_vfs* Base(sqlite3_vfs*) {
  return baseVfs;
}

// Host paths start with "/", which a Windows path of the system never does ("\" roots it).
bool IsHostPath(const char* name) {
  return name != nullptr && name[0] == '/';
}

int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  sqlite3_vfs* base = Base(vfs);
  if (IsHostPath(name) || name == nullptr || name[0] == '\0')
    return base->xFullPathname(base, name, size, out);
  try {
    const std::string hostPath = plat::ToHostPath(plat::FromUtf8(name));
    return base->xFullPathname(base, hostPath.c_str(), size, out);
  } catch (...) {
    return SQLITE_CANTOPEN;
  }
}

// Names reach xOpen, xAccess and xDelete as full paths already, except when a caller of the VFS
// hands one in directly. xOpen keeps its name (URI parameters follow it in the same buffer) and is
// the unix VFS's own; the two calls below keep no name, so they may take a mapped copy.
template <typename Call>
int WithHostName(const char* name, Call call) {
  if (name == nullptr || IsHostPath(name))
    return call(name);
  try {
    const std::string hostPath = plat::ToHostPath(plat::FromUtf8(name));
    return call(hostPath.c_str());
  } catch (...) {
    return SQLITE_IOERR;
  }
}

int Access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  sqlite3_vfs* base = Base(vfs);
  return WithHostName(
      name, [&](const char* hostName) { return base->xAccess(base, hostName, flags, result); });
}

int Delete(sqlite3_vfs* vfs, const char* name, int syncDirectory) {
  sqlite3_vfs* base = Base(vfs);
  return WithHostName(
      name, [&](const char* hostName) { return base->xDelete(base, hostName, syncDirectory); });
}

struct Registration {
  Registration() {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (base == nullptr || std::strcmp(base->zName, kVfsName) == 0)
      return;
    static sqlite3_vfs vfs = *base;
    vfs.zName = kVfsName;
    baseVfs = base;
    vfs.pNext = nullptr;
    vfs.xFullPathname = FullPathname;
    vfs.xAccess = Access;
    vfs.xDelete = Delete;
    sqlite3_vfs_register(&vfs, 1);
  }
};

// Registered when the layer is loaded, before system code can open a database.
const Registration registration;

}  // namespace
