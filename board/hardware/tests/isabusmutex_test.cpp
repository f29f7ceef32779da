/*
 * Tests the mutex that guards the ISA bus between processes, along with its access rights. A
 * HolderProcess supplies the competing owner, because a Windows mutex is recursive and a second
 * lock on the same thread would succeed. Contention tests wait until the helper reports the mutex
 * held, try to lock, and call Finish to let the helper end. The access test looks at the object
 * created on the machine and then at the entries parsed from kAccess.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "board/Isabusmutex.h"
#include "hardware_test_support.h"

namespace {

TEST(ISABUSMutexTest, LockFailsWhileAnotherProcessHoldsIt) {
  plat::testing::TempMachine machine;
  ISABUSMutex mutex;
  hardware_test::HolderProcess holder("release");
  ASSERT_TRUE(holder.WaitUntilHeld());
  EXPECT_FALSE(mutex.Lock(100));
  {
    // The scoped lock must report the timeout through held() too.
    IsaBusLock lock(mutex, 100);
    EXPECT_FALSE(lock.held());
  }
  holder.Finish();
  ASSERT_TRUE(mutex.Lock(1000));
  mutex.Unlock();
}

TEST(ISABUSMutexTest, AbandonedMutexIsTakenOverAndReleased) {
  plat::testing::TempMachine machine;
  ISABUSMutex mutex;
  hardware_test::HolderProcess holder("abandon");
  ASSERT_TRUE(holder.WaitUntilHeld());
  holder.Finish();
  // The helper ended while owning the mutex, so the wait returns WAIT_ABANDONED, which Lock counts
  // as success.
  EXPECT_TRUE(mutex.Lock(1000));
  mutex.Unlock();
  // Released for real: another process can have it now.
  hardware_test::HolderProcess next("release");
  EXPECT_TRUE(next.WaitUntilHeld());
}

// Other accounts share the mutex (the machine opens its object to them), but only to wait on it
// and release it: nothing in its access lets them change the access or own the object.
TEST(ISABUSMutexTest, OtherAccountsMayWaitAndReleaseButNotControlIt) {
  plat::testing::TempMachine machine;
  ISABUSMutex mutex;
  ASSERT_TRUE(mutex.Lock(1000));
  mutex.Unlock();
  int objects = 0;
  for (const auto& entry : std::filesystem::directory_iterator(machine.Path("run"))) {
    if (entry.path().filename() == ".lock")
      continue;
    struct stat facts {};
    ASSERT_EQ(0, stat(entry.path().c_str(), &facts));
    // Read and write for owner, group and others, so processes of other accounts can open the
    // object.
    EXPECT_EQ(0666u, facts.st_mode & 0777);
    ++objects;
  }
  // Also proves that the loop checked something, and that no further object was left in the
  // folder.
  EXPECT_EQ(1, objects);

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      ISABUSMutex::kAccess, SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(nullptr, dacl);  // never a null DACL
  PSID system = nullptr;
  PSID administrators = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"SY", &system));
  ASSERT_TRUE(ConvertStringSidToSidW(L"BA", &administrators));
  bool othersMayUseIt = false;
  // Walks every entry and skips the two that may have full control, leaving those for everyone
  // else.
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)));
    // SidStart is the first field of a SID stored inside the entry, so its address serves as the
    // SID pointer.
    if (EqualSid(&ace->SidStart, system) || EqualSid(&ace->SidStart, administrators))
      continue;
    // SYNCHRONIZE permits waiting and MUTEX_MODIFY_STATE permits releasing; exact equality rejects
    // further rights such as WRITE_DAC or WRITE_OWNER.
    EXPECT_EQ(static_cast<DWORD>(SYNCHRONIZE | MUTEX_MODIFY_STATE), ace->Mask);
    othersMayUseIt = true;
  }
  // Without this, a list naming just the system and the administrators would pass.
  EXPECT_TRUE(othersMayUseIt);
  LocalFree(system);
  LocalFree(administrators);
  LocalFree(descriptor);
}

TEST(ISABUSMutexTest, OneProcessWideObject) {
  plat::testing::TempMachine machine;
  EXPECT_EQ(&ISABUSMutex::GetInstance(), &ISABUSMutex::GetInstance());
  ASSERT_TRUE(ISABUSMutex::GetInstance().Lock());
  ISABUSMutex::GetInstance().Unlock();
}

}  // namespace
