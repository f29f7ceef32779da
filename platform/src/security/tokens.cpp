// The process's access token: its user, and the privileges the machine grants its processes with
// the ones this process has enabled. A restart is only journaled.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "handle_table.h"
#include "machine_journal.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "posix_access.h"
#include "process_search_path.h"
#include "win32/process.h"
#include "win32/tokens.h"

namespace {

constexpr const char* kJournal = "system/shutdown.jsonl";

// Privilege names by their LUID's low part, as Windows numbers them.
constexpr const wchar_t* kPrivileges[] = {
    nullptr,
    nullptr,
    L"SeCreateTokenPrivilege",
    L"SeAssignPrimaryTokenPrivilege",
    L"SeLockMemoryPrivilege",
    L"SeIncreaseQuotaPrivilege",
    L"SeMachineAccountPrivilege",
    L"SeTcbPrivilege",
    L"SeSecurityPrivilege",
    L"SeTakeOwnershipPrivilege",
    L"SeLoadDriverPrivilege",
    L"SeSystemProfilePrivilege",
    L"SeSystemtimePrivilege",
    L"SeProfileSingleProcessPrivilege",
    L"SeIncreaseBasePriorityPrivilege",
    L"SeCreatePagefilePrivilege",
    L"SeCreatePermanentPrivilege",
    L"SeBackupPrivilege",
    L"SeRestorePrivilege",
    L"SeShutdownPrivilege",
    L"SeDebugPrivilege",
    L"SeAuditPrivilege",
    L"SeSystemEnvironmentPrivilege",
    L"SeChangeNotifyPrivilege",
    L"SeRemoteShutdownPrivilege",
    L"SeUndockPrivilege",
    L"SeSyncAgentPrivilege",
    L"SeEnableDelegationPrivilege",
    L"SeManageVolumePrivilege",
    L"SeImpersonatePrivilege",
    L"SeCreateGlobalPrivilege",
    L"SeTrustedCredManAccessPrivilege",
    L"SeRelabelPrivilege",
    L"SeIncreaseWorkingSetPrivilege",
    L"SeTimeZonePrivilege",
    L"SeCreateSymbolicLinkPrivilege",
    L"SeDelegateSessionUserImpersonatePrivilege",
};

// An elevated administrator's privileges, for a machine that does not list its own.
constexpr const wchar_t* kAdministratorPrivileges[] = {
    L"SeIncreaseQuotaPrivilege", L"SeSecurityPrivilege",   L"SeTakeOwnershipPrivilege",
    L"SeLoadDriverPrivilege",    L"SeSystemtimePrivilege", L"SeBackupPrivilege",
    L"SeRestorePrivilege",       L"SeShutdownPrivilege",   L"SeDebugPrivilege",
    L"SeChangeNotifyPrivilege",  L"SeUndockPrivilege",     L"SeImpersonatePrivilege",
    L"SeCreateGlobalPrivilege",  L"SeTimeZonePrivilege",   L"SeIncreaseWorkingSetPrivilege",
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The index found is also the low part of the privilege's LUID: SeShutdownPrivilege is at 19. Case
// is ignored, the two empty slots at the front are skipped, and an unknown name gives -1.
int PrivilegeIndex(std::wstring_view name) {
  for (size_t i = 0; i < std::size(kPrivileges); ++i) {
    if (kPrivileges[i] != nullptr && plat::EqualsNoCase(name, kPrivileges[i]))
      return static_cast<int>(i);
  }
  return -1;
}

// The privileges the machine gives its processes, by index.
std::set<int> HeldPrivileges() {
  std::set<int> held;
  // Asked for on every call and kept as a local copy, which the iterator below points into.
  const nlohmann::json description = plat::MachineDescription();
  const auto security = description.find("security");
  // An array replaces the default list entirely, even when it is empty; then no privilege is held.
  // Anything else under that name falls through to the administrator's list.
  if (security != description.end() && security->is_object() && security->contains("privileges") &&
      (*security)["privileges"].is_array()) {
    for (const auto& name : (*security)["privileges"]) {
      if (!name.is_string())
        continue;
      // Names that the table does not know are skipped and do not spoil the rest of the list.
      int index = PrivilegeIndex(plat::FromUtf8(name.get<std::string>()));
      if (index >= 0)
        held.insert(index);
    }
    return held;
  }
  // Each of these names is also in kPrivileges, so no -1 gets into the set.
  for (const wchar_t* name : kAdministratorPrivileges)
    held.insert(PrivilegeIndex(name));
  return held;
}

// Guards the set behind EnabledPrivileges; take it before calling that function and keep it while
// the reference is in use. The mutex is not destroyed, so late calls at process exit can still
// lock it.
std::mutex& TokenMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// The privileges this process has enabled (SeChangeNotify is enabled from the start).
std::set<int>& EnabledPrivileges() {
  // One set for the whole process, not one per token handle: a privilege enabled through one
  // handle shows as enabled through every other.
  static auto* enabled = new std::set<int>{PrivilegeIndex(L"SeChangeNotifyPrivilege")};
  return *enabled;
}

// What a token handle refers to. It keeps only the access it was opened with, which later calls
// test; the user and the privileges belong to the process.
class TokenObject : public plat::KernelObject {
 public:
  explicit TokenObject(DWORD access) : access_(access) {}
  DWORD access() const { return access_; }

 private:
  DWORD access_;
};

std::string ProgramName() {
  return plat::ToUtf8(plat::ExecutableWindowsPath());
}

// Takes the entry by value, so the process id and program can be added without changing the
// caller's object.
void Journal(nlohmann::json entry) {
  entry["pid"] = getpid();
  entry["program"] = ProgramName();
  plat::AppendMachineJournal(kJournal, entry);
}

// Accepts the pseudo-handle as well as a real handle that refers to this process.
bool IsCurrentProcess(HANDLE process) {
  return process == GetCurrentProcess() || GetProcessId(process) == GetCurrentProcessId();
}

}  // namespace

// The requested access is stored as given and not judged here. AdjustTokenPrivileges and
// GetTokenInformation refuse a handle that was opened without the right they need.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
  if (token == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  try {
    // Other processes' tokens would need their rights; the machine's programs ask for their own.
    if (!IsCurrentProcess(process))
      return Fail(ERROR_ACCESS_DENIED);
    *token = plat::AddHandle(std::make_shared<TokenObject>(desiredAccess));
    return TRUE;
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid) {
  if (name == nullptr || luid == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  // Only the local machine can be asked, which a null or an empty name stands for.
  if (systemName != nullptr && *systemName != L'\0')
    return Fail(ERROR_ACCESS_DENIED);
  int index = PrivilegeIndex(name);
  if (index < 0)
    return Fail(ERROR_NO_SUCH_PRIVILEGE);
  // The table index serves as the LUID, so LookupPrivilegeNameW can turn it back into the name
  // without a search.
  luid->LowPart = static_cast<DWORD>(index);
  luid->HighPart = 0;
  return TRUE;
}

BOOL LookupPrivilegeNameW(LPCWSTR /*systemName*/, PLUID luid, LPWSTR name, LPDWORD size) {
  if (luid == nullptr || size == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  if (luid->HighPart != 0 || luid->LowPart >= std::size(kPrivileges) ||
      kPrivileges[luid->LowPart] == nullptr)
    return Fail(ERROR_NO_SUCH_PRIVILEGE);
  const std::wstring_view text = kPrivileges[luid->LowPart];
  // The size must exceed the text's length to leave room for the terminator. For the 19 characters
  // of "SeShutdownPrivilege" a size of 19 fails and reports 20; on success the reported size is
  // 19, without the terminator.
  if (name == nullptr || *size <= text.size()) {
    *size = static_cast<DWORD>(text.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  text.copy(name, text.size());
  name[text.size()] = L'\0';
  *size = static_cast<DWORD>(text.size());
  return TRUE;
}

// Works in three steps: it gathers the requests, measures the previous state, then applies the
// changes. A privilege that the process does not hold is no failure: the call still returns TRUE,
// and only the last error shows that something was not assigned.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState,
                           DWORD bufferLength, PTOKEN_PRIVILEGES previousState,
                           PDWORD returnLength) {
  try {
    auto object = plat::LookupHandleAs<TokenObject>(token);
    if (!object)
      return Fail(ERROR_INVALID_HANDLE);
    if ((object->access() & TOKEN_ADJUST_PRIVILEGES) == 0)
      return Fail(ERROR_ACCESS_DENIED);
    if (!disableAll && newState == nullptr)
      return Fail(ERROR_INVALID_PARAMETER);
    const std::set<int> held = HeldPrivileges();
    // Held to the end of the call, so the set cannot change through another thread between
    // measuring and applying.
    std::lock_guard lock(TokenMutex());
    std::set<int>& enabled = EnabledPrivileges();
    std::vector<int> changed;
    std::vector<std::pair<int, bool>> requests;
    if (disableAll) {
      // The indices are copied out first, because the loop that applies them erases from this same
      // set.
      for (int index : enabled)
        requests.emplace_back(index, false);
    } else {
      for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& entry = newState->Privileges[i];
        // A LUID outside the table refuses the whole call while nothing has been changed yet. A
        // valid one that is not held gets through and is dealt with below.
        if (entry.Luid.HighPart != 0 || entry.Luid.LowPart >= std::size(kPrivileges) ||
            kPrivileges[entry.Luid.LowPart] == nullptr)
          return Fail(ERROR_NO_SUCH_PRIVILEGE);
        requests.emplace_back(static_cast<int>(entry.Luid.LowPart),
                              (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0);
      }
    }
    // The previous state lists what changes; it must fit before anything changes.
    size_t changes = 0;
    for (const auto& [index, enable] : requests) {
      // Counts a request only if the privilege is held and its present state differs from the
      // wanted one.
      if (held.count(index) && enabled.count(index) != (enable ? 1u : 0u))
        ++changes;
    }
    // Room for at least one entry is required even when nothing changes, as TOKEN_PRIVILEGES
    // itself declares one. With 12-byte entries, two changes need 4 + 2 * 12 = 28 bytes.
    const DWORD needed = static_cast<DWORD>(sizeof(DWORD) + std::max<size_t>(changes, 1) *
                                                                sizeof(LUID_AND_ATTRIBUTES));
    if (previousState != nullptr) {
      if (returnLength != nullptr)
        *returnLength = needed;
      if (bufferLength < needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      // Starts at zero because the loop below uses the count as the index of the next entry.
      previousState->PrivilegeCount = 0;
    }
    bool allAssigned = true;
    // Disabling everything is one journal entry, however many privileges it touches; otherwise
    // each request gets its own.
    if (disableAll)
      Journal({{"call", "AdjustTokenPrivileges"}, {"disableAll", true}});
    for (const auto& [index, enable] : requests) {
      const bool isHeld = held.count(index) != 0;
      if (!disableAll) {
        // Written before the checks below, so a request that is not held or changes nothing is
        // journaled too.
        Journal({{"call", "AdjustTokenPrivileges"},
                 {"privilege", plat::ToUtf8(kPrivileges[index])},
                 {"enable", enable},
                 {"held", isHeld}});
      }
      // The remaining requests are still carried out; the flag only decides the last error.
      if (!isHeld) {
        allAssigned = false;
        continue;
      }
      const bool was = enabled.count(index) != 0;
      if (was == enable)
        continue;
      if (previousState != nullptr) {
        // Records the state before the change, so that passing this structure back as the new
        // state restores it.
        LUID_AND_ATTRIBUTES& old = previousState->Privileges[previousState->PrivilegeCount++];
        old.Luid.LowPart = static_cast<DWORD>(index);
        old.Luid.HighPart = 0;
        old.Attributes = was ? SE_PRIVILEGE_ENABLED : 0;
      }
      if (enable)
        enabled.insert(index);
      else
        enabled.erase(index);
    }
    // Set on full success too, since callers have to read the last error after TRUE to learn
    // whether every privilege was assigned.
    SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

// Each class stores the needed length before it looks at the buffer, so a first call with a null
// buffer fails with ERROR_INSUFFICIENT_BUFFER and yields the size for the second.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                         DWORD length, PDWORD returnLength) {
  try {
    auto object = plat::LookupHandleAs<TokenObject>(token);
    if (!object)
      return Fail(ERROR_INVALID_HANDLE);
    if ((object->access() & TOKEN_QUERY) == 0)
      return Fail(ERROR_ACCESS_DENIED);
    if (returnLength == nullptr)
      return Fail(ERROR_INVALID_PARAMETER);
    if (informationClass == TokenUser) {
      const plat::security::SidBytes sid = plat::security::ProcessUserSid();
      const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
      *returnLength = needed;
      if (information == nullptr || length < needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      auto* user = static_cast<TOKEN_USER*>(information);
      // The SID lies in the caller's buffer right behind the structure, and the structure points
      // to it. It is therefore valid as long as that buffer and needs no freeing, but a plain copy
      // of the structure still points into the old buffer.
      auto* sidBytes = reinterpret_cast<uint8_t*>(user + 1);
      std::memcpy(sidBytes, sid.data(), sid.size());
      user->User.Sid = sidBytes;
      user->User.Attributes = 0;
      return TRUE;
    }
    if (informationClass == TokenElevation) {
      *returnLength = sizeof(TOKEN_ELEVATION);
      if (information == nullptr || length < sizeof(TOKEN_ELEVATION))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      // The machine's account is an administrator's (machines/README.md, owners and access).
      static_cast<TOKEN_ELEVATION*>(information)->TokenIsElevated = 1;
      return TRUE;
    }
    if (informationClass == TokenPrivileges) {
      const std::set<int> held = HeldPrivileges();
      // As in AdjustTokenPrivileges, an empty list still needs room for one entry.
      const DWORD needed = static_cast<DWORD>(sizeof(DWORD) + std::max<size_t>(held.size(), 1) *
                                                                  sizeof(LUID_AND_ATTRIBUTES));
      *returnLength = needed;
      if (information == nullptr || length < needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      auto* privileges = static_cast<TOKEN_PRIVILEGES*>(information);
      privileges->PrivilegeCount = 0;
      std::lock_guard lock(TokenMutex());
      // Lists every held privilege in ascending LUID order. One that is held but not enabled
      // appears with attributes 0, which tells it apart from one the process lacks.
      for (int index : held) {
        LUID_AND_ATTRIBUTES& entry = privileges->Privileges[privileges->PrivilegeCount++];
        entry.Luid.LowPart = static_cast<DWORD>(index);
        entry.Luid.HighPart = 0;
        entry.Attributes = EnabledPrivileges().count(index) ? SE_PRIVILEGE_ENABLED : 0;
      }
      return TRUE;
    }
    return Fail(ERROR_INVALID_PARAMETER);
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
  try {
    // Logging off has no bit of its own to test for, so it is what remains when none of the three
    // others is set. It needs no privilege.
    const bool logOff = (flags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) == 0;
    bool allowed = logOff;
    if (!logOff) {
      // The lock covers only this block, so it is released before the journal is written.
      std::lock_guard lock(TokenMutex());
      const int shutdown = PrivilegeIndex(SE_SHUTDOWN_NAME);
      // Being enabled is not enough: the machine must also grant the privilege. A process that has
      // not enabled it through AdjustTokenPrivileges is refused even if it holds it.
      allowed = EnabledPrivileges().count(shutdown) != 0 && HeldPrivileges().count(shutdown) != 0;
    }
    // Refused attempts are journaled as well, with "accepted" false. For an accepted one this
    // entry is the call's whole effect.
    Journal(
        {{"call", "ExitWindowsEx"}, {"flags", flags}, {"reason", reason}, {"accepted", allowed}});
    if (!allowed)
      return Fail(ERROR_PRIVILEGE_NOT_HELD);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}
