#include "handle_table.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "win32/handles.h"

namespace plat {
namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Handles are multiples of 4 as on Windows, and never reused soon, so a stale handle is
  // unlikely to name a new object.
  uintptr_t next = 0x100;
};

HandleTable& Table() {
  static auto* table = new HandleTable;  // outlives every static destructor that closes handles
  return *table;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  {
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it != table.objects.end())
      return it->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;  // released outside the lock: destructors may wait
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end())
    return false;
  object = std::move(it->second);
  table.objects.erase(it);
  return true;
}

}  // namespace plat

BOOL CloseHandle(HANDLE handle) {
  // The pseudo handles of the current process and thread need no closing.
  if (handle == reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)) ||
      handle == reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)))
    return TRUE;
  std::shared_ptr<plat::KernelObject> keep = plat::LookupHandle(handle);
  if (!keep || !plat::RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD /*access*/, BOOL /*inherit*/, DWORD options) {
  HANDLE self = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
  if (sourceProcess != self || targetProcess != self || target == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<plat::KernelObject> object = plat::LookupHandle(source);
  if (!object)
    return FALSE;
  *target = plat::AddHandle(object);
  if (options & DUPLICATE_CLOSE_SOURCE)
    plat::RemoveHandle(source);
  return TRUE;
}
