#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "winhttp_objects.h"

namespace plat::http {
namespace {

// HINTERNET values live apart from kernel handles, as on Windows, and are never reused while the
// process runs, so a stale handle cannot reach a newer object.
struct InternetHandleTable {
  std::mutex mutex;
  std::map<uintptr_t, std::shared_ptr<InternetObject>> objects;
  uintptr_t next = 0xCC0010;
};

InternetHandleTable& Table() {
  static InternetHandleTable* table = new InternetHandleTable;
  return *table;
}

}  // namespace

HINTERNET AddInternetHandle(std::shared_ptr<InternetObject> object) {
  InternetHandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  const uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HINTERNET>(value);
}

std::shared_ptr<InternetObject> LookupInternetHandle(HINTERNET handle) {
  InternetHandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  const auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

bool RemoveInternetHandle(HINTERNET handle) {
  InternetHandleTable& table = Table();
  std::shared_ptr<InternetObject> object;
  {
    std::lock_guard lock(table.mutex);
    const auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.objects.end())
      return false;
    object = std::move(it->second);
    table.objects.erase(it);
  }
  object->closed = true;
  return true;
}

}  // namespace plat::http
