// The access that "Global\cpuzlock" is created with. The mutex is shared with the SDK's other
// users in every session, so its access list is what keeps a process of any of them from taking
// it over: the descriptor is read in the call that creates the mutex (this program links
// CreateMutexW through the wrapper below), since the object keeps no more of it than a file mode.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CpuzMutex.h"
#include "win32.h"

namespace {

struct CreatedMutex {
  bool seen = false;
  bool attributes = false;
  bool inheritable = true;
  BOOL initialOwner = TRUE;
  bool daclPresent = false;
  bool daclNull = true;
  std::set<std::wstring> allowed;  // the SIDs of the allowing entries, as text
  std::set<DWORD> masks;
  bool otherEntries = false;
};

CreatedMutex& Created() {
  static CreatedMutex created;
  return created;
}

void Record(const SECURITY_ATTRIBUTES* security, BOOL initialOwner) {
  CreatedMutex& created = Created();
  created = CreatedMutex{};
  created.seen = true;
  created.initialOwner = initialOwner;
  if (security == nullptr || security->lpSecurityDescriptor == nullptr)
    return;
  created.attributes = security->nLength == sizeof(SECURITY_ATTRIBUTES);
  created.inheritable = security->bInheritHandle != FALSE;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(security->lpSecurityDescriptor, &present, &dacl, &defaulted))
    return;
  created.daclPresent = present != FALSE;
  created.daclNull = dacl == nullptr;
  if (dacl == nullptr)
    return;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)) ||
        ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
      created.otherEntries = true;
      continue;
    }
    LPWSTR sid = nullptr;
    if (ConvertSidToStringSidW(&ace->SidStart, &sid)) {
      created.allowed.insert(sid);
      LocalFree(sid);
    }
    created.masks.insert(ace->Mask);
  }
}

std::wstring SidText(const wchar_t* alias) {
  PSID sid = nullptr;
  LPWSTR text = nullptr;
  std::wstring result;
  if (ConvertStringSidToSidW(alias, &sid) && ConvertSidToStringSidW(sid, &text))
    result = text;
  LocalFree(text);
  LocalFree(sid);
  return result;
}

}  // namespace

extern "C" HANDLE __real_CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner,
                                      LPCWSTR name);

extern "C" HANDLE __wrap_CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner,
                                      LPCWSTR name) {
  if (name != nullptr && std::wstring(name) == L"Global\\cpuzlock")
    Record(security, initialOwner);
  return __real_CreateMutexW(security, initialOwner, name);
}

namespace {

// Waiting and releasing for the system, administrators and every signed-in account; no right to
// change the access list or the owner, and never the open list that would give all of that.
TEST(CpuzMutexTest, EveryAccountMayWaitAndReleaseButNoneMayChangeItsAccess) {
  HANDLE mutex = boarddesk::CreateCpuzMutex();
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);

  const CreatedMutex& created = Created();
  ASSERT_TRUE(created.seen);
  EXPECT_EQ(created.initialOwner, FALSE);
  ASSERT_TRUE(created.attributes);
  EXPECT_FALSE(created.inheritable);
  ASSERT_TRUE(created.daclPresent);
  ASSERT_FALSE(created.daclNull);
  EXPECT_FALSE(created.otherEntries);
  EXPECT_EQ(created.masks, std::set<DWORD>{SYNCHRONIZE | MUTEX_MODIFY_STATE});
  EXPECT_EQ(created.allowed, (std::set<std::wstring>{SidText(L"SY"), SidText(L"BA"), SidText(L"IU"),
                                                     SidText(L"AU")}));
}

}  // namespace
