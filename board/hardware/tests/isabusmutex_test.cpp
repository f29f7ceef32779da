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
  EXPECT_TRUE(mutex.Lock(1000));
  mutex.Unlock();
  // Released for real: another process can have it now.
  hardware_test::HolderProcess next("release");
  EXPECT_TRUE(next.WaitUntilHeld());
}

TEST(ISABUSMutexTest, OneProcessWideObject) {
  plat::testing::TempMachine machine;
  EXPECT_EQ(&ISABUSMutex::GetInstance(), &ISABUSMutex::GetInstance());
  ASSERT_TRUE(ISABUSMutex::GetInstance().Lock());
  ISABUSMutex::GetInstance().Unlock();
}

}  // namespace
