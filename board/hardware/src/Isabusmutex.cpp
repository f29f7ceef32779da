#include "board/Isabusmutex.h"

ISABUSMutex& ISABUSMutex::GetInstance() {
  static auto* mutex = new ISABUSMutex();
  return *mutex;
}

ISABUSMutex::ISABUSMutex() {
  Create();
}

ISABUSMutex::~ISABUSMutex() {
  if (handle_ != nullptr)
    CloseHandle(handle_);
}

// The default security of the creator, not a DACL open to everyone: a null DACL would let any
// account change the mutex's access or hold it for ever. The maker's programs that share the
// mutex run under the service account or as administrators, which the default grants.
void ISABUSMutex::Create() {
  if (handle_ != nullptr)
    return;
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = FALSE;
  handle_ = CreateMutexW(&attributes, FALSE, L"Global\\KOVO_ISABUS_MUTEX");
}

bool ISABUSMutex::Lock(DWORD timeoutMs) {
  Create();
  if (handle_ == nullptr)
    return false;
  DWORD result = WaitForSingleObject(handle_, timeoutMs);
  if (result == WAIT_ABANDONED) {
    // The holder died mid-sequence; the mutex is ours now and is released as usual.
    OutputDebugStringA("[ISABUSMutex::Lock] took over an abandoned ISA-bus mutex");
    return true;
  }
  return result == WAIT_OBJECT_0;
}

void ISABUSMutex::Unlock() {
  if (handle_ != nullptr)
    ReleaseMutex(handle_);
}
