/*
 * Maps HKEY handles to the OpenKey records behind them. Predefined roots are recognised by their
 * handle and described afresh on each lookup, while opened keys live in one table for the process,
 * from AddKey until RemoveKey. The table's mutex guards both the entries and the next id.
 */
#include "registry_handles.h"

#include <mutex>
#include <unordered_map>

#include "plat/machine.h"

namespace plat::registry {

namespace {

class KeyTable {
 public:
  // Copies the record out under the lock, so the caller's copy stays usable when another thread
  // closes the key.
  bool Find(uintptr_t id, OpenKey* found) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = keys_.find(id);
    if (entry == keys_.end())
      return false;
    *found = entry->second;
    return true;
  }
  uintptr_t Add(OpenKey key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Far above the predefined roots (0x80000000..), so the two never meet.
    uintptr_t id = next_;
    // Ids only go up and are not handed out again after a close, so a stale handle does not come
    // to mean a newer key.
    next_ += 4;
    keys_.emplace(id, std::move(key));
    return id;
  }
  bool Remove(uintptr_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second close of the same handle erases nothing and gives false.
    return keys_.erase(id) == 1;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<uintptr_t, OpenKey> keys_;
  uintptr_t next_ = sizeof(uintptr_t) >= 8 ? uintptr_t{1} << 40 : 0x1000;
};

KeyTable& Table() {
  static KeyTable* table = new KeyTable();  // never destroyed: keys may be closed at exit
  return *table;
}

bool LookupRoot(HKEY key, OpenKey* found) {
  OpenKey root;
  root.predefined = true;
  if (key == HKEY_LOCAL_MACHINE) {
    root.hive = Hive::kLocalMachine;
  } else if (key == HKEY_CLASSES_ROOT) {
    root.hive = Hive::kLocalMachine;
    // This root is a path inside the local machine hive, so both ways to reach the key lead to the
    // same stored data.
    root.path = {L"SOFTWARE", L"Classes"};
  } else if (key == HKEY_CURRENT_USER) {
    root.hive = Hive::kCurrentUser;
  } else if (key == HKEY_USERS) {
    root.hive = Hive::kUsers;
  } else {
    return false;
  }
  root.folder = RegistryFolder();
  root.view32 = plat::ProcessIs32Bit();
  *found = std::move(root);
  return true;
}

}  // namespace

bool IsPredefinedKey(HKEY key) {
  return key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER ||
         key == HKEY_USERS;
}

bool LookupKey(HKEY key, OpenKey* found) {
  if (IsPredefinedKey(key))
    return LookupRoot(key, found);
  return Table().Find(reinterpret_cast<uintptr_t>(key), found);
}

HKEY AddKey(OpenKey key) {
  return reinterpret_cast<HKEY>(Table().Add(std::move(key)));
}

bool RemoveKey(HKEY key) {
  if (IsPredefinedKey(key))
    return true;
  return Table().Remove(reinterpret_cast<uintptr_t>(key));
}

}  // namespace plat::registry
