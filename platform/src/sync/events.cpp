// Event kernel objects, manual or auto reset. An unnamed event lives in this process under the
// wait lock; a named one keeps its state in the machine's shared block, where a set made by any
// process is seen by every waiter.
#include <atomic>
#include <cstdint>
#include <memory>

#include "handle_table.h"
#include "named_object.h"
#include "plat/text.h"
#include "posix_access.h"
#include "win32/sync.h"

namespace plat::sync {
namespace {

// Common face of the two kinds of event, so that ChangeEvent can set or reset a handle's object
// without knowing whether its state is local or shared.
class EventObject : public Waitable {
 public:
  virtual void Set() = 0;
  virtual void Reset() = 0;
};

// An unnamed event, whose state is a plain bool because each access after construction happens
// under the wait lock.
class LocalEvent final : public EventObject {
 public:
  LocalEvent(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}

  // The waits call these with the wait lock held, which guards signaled_.
  WaitOutcome TryAcquire() override {
    if (!signaled_)
      return WaitOutcome::kNotSignaled;
    // An auto-reset event is used up by the wait that takes it: after one Set, the first
    // TryAcquire returns kSignaled and the next kNotSignaled. A manual-reset one stays signaled
    // until Reset.
    if (!manualReset_)
      signaled_ = false;
    return WaitOutcome::kSignaled;
  }
  // Gives back the signal that TryAcquire consumed; a manual-reset event lost nothing. It writes
  // the flag directly because Set would take the wait lock that the caller already holds.
  void UndoAcquire() override {
    if (!manualReset_)
      signaled_ = true;
  }

  void Set() override {
    LockWaits();
    signaled_ = true;
    // The flag is set before the wake, under the same lock, so a woken wait finds the event
    // signaled.
    WakeWaiters();
    UnlockWaits();
  }
  void Reset() override {
    LockWaits();
    signaled_ = false;
    UnlockWaits();
  }

 private:
  const bool manualReset_;
  bool signaled_;
};

// The state of a named event as every process of the machine sees it.
struct SharedEventState {
  uint32_t manualReset;
  // Must be exactly 0 or 1: the auto-reset path of SharedEvent::TryAcquire exchanges only a 1, so
  // any other nonzero value could never be taken.
  uint32_t signaled;
};

// A named event. The wait lock belongs to one process and cannot guard this state, so every access
// to the shared words goes through atomic_ref.
class SharedEvent final : public EventObject {
 public:
  explicit SharedEvent(std::shared_ptr<SharedBlock> block)
      : block_(std::move(block)), state_(static_cast<SharedEventState*>(block_->payload())) {}

  WaitOutcome TryAcquire() override {
    std::atomic_ref<uint32_t> signaled(state_->signaled);
    if (std::atomic_ref<uint32_t>(state_->manualReset).load() != 0) {
      return signaled.load() != 0 ? WaitOutcome::kSignaled : WaitOutcome::kNotSignaled;
    }
    uint32_t expected = 1;
    // Test and clear are one atomic step, so when waiters in several processes race for one set,
    // only one changes 1 to 0 and the others see kNotSignaled.
    return signaled.compare_exchange_strong(expected, 0) ? WaitOutcome::kSignaled
                                                         : WaitOutcome::kNotSignaled;
  }
  void UndoAcquire() override {
    if (std::atomic_ref<uint32_t>(state_->manualReset).load() == 0)
      Set();
  }
  // WakeWaiters reaches only this process's waits, so a wait here must look again by itself to
  // notice a Set made in another process.
  bool NeedsPolling() const override { return true; }

  void Set() override {
    std::atomic_ref<uint32_t>(state_->signaled).store(1);
    WakeWaiters();
  }
  void Reset() override { std::atomic_ref<uint32_t>(state_->signaled).store(0); }

 private:
  // Keeps the block that state_ points into alive. It must stay declared before state_, whose
  // initializer reads block_ after the constructor's argument has been moved from.
  std::shared_ptr<SharedBlock> block_;
  SharedEventState* state_;
};

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// Opens the named event, or makes it with the given kind and state when `create` is set. The
// kind and state of an existing event stay as its creator made them.
HANDLE OpenOrCreateEvent(LPCWSTR name, bool create, bool manualReset, bool initialState,
                         const SECURITY_ATTRIBUTES* security = nullptr) {
  std::wstring objectName;
  bool unnamed = false;
  if (DWORD error = ParseObjectName(name, &objectName, &unnamed))
    return Fail(error);
  if (unnamed) {
    // Without a name there is nothing to look up, so opening fails where creating would make a new
    // local event.
    if (!create)
      return Fail(ERROR_INVALID_PARAMETER);
    HANDLE handle = AddHandle(std::make_shared<LocalEvent>(manualReset, initialState));
    // Clears any older error, since callers of CreateEventW read ERROR_ALREADY_EXISTS from the
    // last error even when they get a handle.
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  const NamedObjectType type{ObjectKind::kEvent, sizeof(SharedEventState),
                             [&](void* payload) {
                               auto* state = static_cast<SharedEventState*>(payload);
                               state->manualReset = manualReset ? 1 : 0;
                               state->signaled = initialState ? 1 : 0;
                               return true;
                             },
                             [](std::shared_ptr<SharedBlock> block) -> std::shared_ptr<Waitable> {
                               return std::make_shared<SharedEvent>(std::move(block));
                             }};
  NamedObjectType withAccess = type;
  if (DWORD error = security::KernelObjectMode(security, &withAccess.accessMode))
    return Fail(error);
  std::shared_ptr<Waitable> object;
  bool existed = false;
  if (DWORD error = OpenNamedObject(objectName, withAccess, create, &object, &existed)) {
    return Fail(error);
  }
  HANDLE handle = AddHandle(object);
  // Creating over an existing name still returns a usable handle, and only the last error tells
  // the caller that its kind and initial state were not applied.
  SetLastError(existed && create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ChangeEvent(HANDLE handle, bool set) {
  auto event = LookupHandleAs<EventObject>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (set) {
    event->Set();
  } else {
    event->Reset();
  }
  return TRUE;
}

}  // namespace
}  // namespace plat::sync

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                    LPCWSTR name) {
  // No C++ exception may leave through the Win32 interface, so whatever is thrown below becomes a
  // null handle with an error code.
  try {
    return plat::sync::OpenOrCreateEvent(name, true, manualReset != FALSE, initialState != FALSE,
                                         security);
  } catch (...) {
    return plat::sync::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                    LPCSTR name) {
  try {
    if (name == nullptr)
      return CreateEventW(security, manualReset, initialState, nullptr);
    // The converted string is a temporary that lives until the call returns, long enough for the
    // name to be parsed.
    return CreateEventW(security, manualReset, initialState, plat::FromUtf8(name).c_str());
  } catch (...) {
    return plat::sync::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  try {
    // With create off, the kind and state arguments are mere fillers.
    return plat::sync::OpenOrCreateEvent(name, false, false, false);
  } catch (...) {
    return plat::sync::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL SetEvent(HANDLE event) {
  return plat::sync::ChangeEvent(event, true);
}

BOOL ResetEvent(HANDLE event) {
  return plat::sync::ChangeEvent(event, false);
}
