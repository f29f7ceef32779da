// The machine-wide ISA-bus mutex "Global\KOVO_ISABUS_MUTEX", with which FAN's multi-step register
// sequences exclude the maker's other programs that touch the same hardware.
#pragma once

#include "win32.h"

class ISABUSMutex {
 public:
  static ISABUSMutex& GetInstance();

  // Takes the mutex within timeoutMs. A mutex whose holder died is taken over (and must be
  // unlocked like any other); a timeout or failure gives false.
  bool Lock(DWORD timeoutMs = kLockTimeoutMs);
  void Unlock();

  static constexpr DWORD kLockTimeoutMs = 10000;
  // The mutex's access: full control for LocalSystem and the administrators, waiting and
  // releasing (SYNCHRONIZE | MUTEX_MODIFY_STATE) for every authenticated account.
  static constexpr const wchar_t* kAccess = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100001;;;AU)";

  ISABUSMutex();
  ~ISABUSMutex();
  ISABUSMutex(const ISABUSMutex&) = delete;
  ISABUSMutex& operator=(const ISABUSMutex&) = delete;

 private:
  void Create();
  HANDLE handle_ = nullptr;
};

// Holds the ISA-bus mutex for one register sequence.
class IsaBusLock {
 public:
  explicit IsaBusLock(ISABUSMutex& mutex, DWORD timeoutMs = ISABUSMutex::kLockTimeoutMs)
      : mutex_(mutex), held_(mutex.Lock(timeoutMs)) {}
  ~IsaBusLock() {
    if (held_)
      mutex_.Unlock();
  }
  IsaBusLock(const IsaBusLock&) = delete;
  IsaBusLock& operator=(const IsaBusLock&) = delete;
  bool held() const { return held_; }

 private:
  ISABUSMutex& mutex_;
  bool held_;
};
