// The scoped owners: each thing is given back exactly once, on every way out, and never when the
// owner holds nothing; a COM apartment is left only when entering it succeeded.
#include <gtest/gtest.h>

#include <vector>

#include "temp_machine.h"
#include "win32.h"

namespace {

using plat::testing::TempMachine;

// Lists the closed handles in order. It is a global because the cases below are lambdas without
// captures, stored as plain function pointers.
std::vector<HANDLE> closed;
BOOL RecordClose(HANDLE handle) {
  closed.push_back(handle);
  return TRUE;
}
using RecordedHandle = ScopedHandle<HANDLE, RecordClose>;

// Makes a handle out of a number. It names no real object, so it may go only to RecordClose, never
// to CloseHandle.
HANDLE Fake(intptr_t n) {
  return reinterpret_cast<HANDLE>(n);
}

TEST(ScopedHandle, ClosesWhatItHoldsOnceAndNothingElse) {
  struct Case {
    const char* name;
    void (*use)();
    std::vector<HANDLE> closes;
  } cases[] = {
      {"held until the scope ends", [] { RecordedHandle h(Fake(7)); }, {Fake(7)}},
      {"null is nothing", [] { RecordedHandle h(nullptr); }, {}},
      {"INVALID_HANDLE_VALUE is nothing", [] { RecordedHandle h(INVALID_HANDLE_VALUE); }, {}},
      {"detached is the caller's",
       [] {
         RecordedHandle h(Fake(7));
         (void)h.Detach();
       },
       {}},
      {"an out parameter closes the old one first",
       [] {
         // Asking for the address closes 7 and empties the owner; 8 is then written into it and
         // closed at the end of the scope.
         RecordedHandle h(Fake(7));
         *h.GetAddressOf() = Fake(8);
       },
       {Fake(7), Fake(8)}},
      {"attached replaces and closes the old one",
       [] {
         RecordedHandle h(Fake(7));
         h.Attach(Fake(9));
       },
       {Fake(7), Fake(9)}},
      {"moved goes with its new owner",
       [] {
         RecordedHandle outer;
         {
           // The emptied inner owner closes nothing when it goes. Had it closed 5, that would
           // stand before the null mark in the list.
           RecordedHandle inner(Fake(5));
           outer = std::move(inner);
         }
         closed.push_back(nullptr);  // the mark of the inner scope's end
       },
       {nullptr, Fake(5)}},
  };
  for (const Case& c : cases) {
    closed.clear();
    c.use();
    // Comparing the whole list checks the order and the count together, so a double close fails as
    // well as a missing one.
    EXPECT_EQ(closed, c.closes) << c.name;
  }
}

TEST(ScopedHandle, AKernelHandleIsClosedWhenItsOwnerGoes) {
  TempMachine machine;
  HANDLE event = nullptr;
  {
    ScopedKernelHandle owner(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(owner);
    // The raw value is kept past the owner's scope, to try a second close on it. That this fails
    // shows that the owner has already closed the handle.
    event = owner.Get();
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ScopedHandle, ARegistryKeyIsClosedWhenItsOwnerGoes) {
  TempMachine machine;
  HKEY key = nullptr;
  {
    ScopedRegKey owner;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\OwnerTest", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, owner.GetAddressOf(), nullptr),
              ERROR_SUCCESS);
    key = owner.Get();
  }
  // Registry functions return their error directly, so GetLastError is not consulted here.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// Whether this thread is in an apartment: creation needs one.
bool ThreadHasCom() {
  // No class is registered under IID_NULL, so creation fails in either case and leaves nothing to
  // release. The error code alone tells whether the thread is in an apartment.
  void* object = nullptr;
  return CoCreateInstance(IID_NULL, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &object) !=
         CO_E_NOTINITIALIZED;
}

TEST(ComApartment, IsLeftOnlyWhenEnteringItSucceeded) {
  TempMachine machine;
  {
    ComApartment apartment(COINIT_MULTITHREADED);
    EXPECT_EQ(apartment.Result(), S_OK);
    EXPECT_TRUE(ThreadHasCom());
  }
  EXPECT_FALSE(ThreadHasCom());

  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  {
    ComApartment again(COINIT_APARTMENTTHREADED);  // S_FALSE: one more to balance
    EXPECT_EQ(again.Result(), S_FALSE);
    // At the end of this scope `again` leaves once and `refused` not at all. Of the two entries
    // one remains; if `refused` left too, the thread would be out of its apartment.
    ComApartment refused(COINIT_MULTITHREADED);
    EXPECT_EQ(refused.Result(), RPC_E_CHANGED_MODE);
    EXPECT_FALSE(refused.IsInitialized());
  }
  EXPECT_TRUE(ThreadHasCom());  // the outer initialisation is still there
  CoUninitialize();
  EXPECT_FALSE(ThreadHasCom());

  // Its destructor runs after the explicit calls, at the end of the test, and then has nothing
  // left to balance.
  ComApartment early;
  ASSERT_EQ(early.Initialize(COINIT_MULTITHREADED), S_OK);
  early.Uninitialize();
  EXPECT_FALSE(ThreadHasCom());
  early.Uninitialize();  // a second time leaves nothing more
}

}  // namespace
