/*
 * Tests the critical-section lock and the deletion of registry key trees. The lock tests count on
 * several threads and on a lock destroyed by hand. The registry tests each build keys on a
 * temporary machine, through helpers that use the 32-bit view of HKEY_LOCAL_MACHINE, then check
 * the return value, the caller's path buffer and which keys remain.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <new>
#include <thread>

#include "frame/critical_section_lock.h"
#include "frame/registry_key_tree.h"
#include "temp_machine.h"
#include "win32/registry.h"

// After destruction the lock excludes no one: while this thread "holds" the destroyed lock,
// another thread gets it at once. A lock that still used its section would keep the other thread
// waiting until this one lets go.
TEST(CriticalSectionLock, RecursiveAndInertAfterDestruction) {
  // Raw storage lets the destructor be called by hand while the memory stays in place. An ordinary
  // local would be destroyed a second time at the end of the scope.
  alignas(CriticalSectionLock) unsigned char storage[sizeof(CriticalSectionLock)];
  auto* lock = new (storage) CriticalSectionLock();
  lock->Lock();
  lock->Lock();
  lock->Unlock();
  lock->Unlock();
  lock->~CriticalSectionLock();
  lock->Lock();
  std::promise<void> entered;
  std::future<void> done = entered.get_future();
  std::thread other([&] {
    lock->Lock();
    entered.set_value();
    lock->Unlock();
  });
  // The limit turns a lock that still excludes into a failed test instead of a hang. The Unlock
  // below must come before the join, or such a lock would block the other thread for good.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the destroyed lock still excludes other threads";
  lock->Unlock();
  other.join();
}

TEST(CriticalSectionLock, ExcludesOtherThreads) {
  CriticalSectionLock lock;
  // A plain int, so increments could be lost if two threads were inside at once; 4 threads times
  // 10000 rounds must give 40000.
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        lock.Lock();
        ++counter;
        lock.Unlock();
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(counter, 40000);
}

namespace {

bool KeyExists(const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_32KEY, &key) != 0)
    return false;
  RegCloseKey(key);
  return true;
}

// Missing parents are created too, so one call builds a whole branch.
void CreateKey(const wchar_t* path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr),
            0);
  RegCloseKey(key);
}

}  // namespace

TEST(DeleteRegistryKeyTree, RemovesNestedKeysAndRestoresThePath) {
  plat::testing::TempMachine machine;
  CreateKey(L"SOFTWARE\\KOVO\\Update\\A\\B\\C");
  CreateKey(L"SOFTWARE\\KOVO\\Update\\A\\B2");
  CreateKey(L"SOFTWARE\\KOVO\\Update\\D");
  CreateKey(L"SOFTWARE\\KOVO\\Updater");  // a sibling with the same prefix stays
  wchar_t path[kRegistryKeyTreePathCapacity] = L"SOFTWARE\\KOVO\\Update";
  // The keys are under HKEY_LOCAL_MACHINE, so the root passed here does not decide where the
  // deletion takes place.
  EXPECT_EQ(DeleteRegistryKeyTree(HKEY_CURRENT_USER, path), 1);
  EXPECT_STREQ(path, L"SOFTWARE\\KOVO\\Update");
  EXPECT_FALSE(KeyExists(L"SOFTWARE\\KOVO\\Update"));
  EXPECT_TRUE(KeyExists(L"SOFTWARE\\KOVO\\Updater"));
  // Gone already: counts as deleted.
  EXPECT_EQ(DeleteRegistryKeyTree(nullptr, path), 1);
}

TEST(DeleteRegistryKeyTree, APathThatWouldNotFitDeletesNothing) {
  plat::testing::TempMachine machine;
  std::wstring deep = L"SOFTWARE\\KOVO\\T";
  const std::wstring base = deep;
  // From 15 characters, each round adds 41 and the loop stops at 574, with every single key name
  // only 40 long.
  while (deep.size() < 560)
    deep += L"\\" + std::wstring(40, L'k');
  CreateKey(deep.c_str());
  wchar_t path[kRegistryKeyTreePathCapacity] = {};
  std::wcscpy(path, base.c_str());
  EXPECT_EQ(DeleteRegistryKeyTree(nullptr, path), 0);
  EXPECT_STREQ(path, base.c_str());
  EXPECT_TRUE(KeyExists(deep.c_str()));
}
