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

// Not a null DACL, which would let any account change the mutex's access or take its ownership:
// LocalSystem and the administrators have full control, and every signed-in account of the
// machine may wait on the mutex and release it, which is all that the maker's other programs,
// under their own accounts, need to share it.
void ISABUSMutex::Create() {
  if (handle_ != nullptr)
    return;
  ScopedLocalBlock<PSECURITY_DESCRIPTOR> descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAccess, SDDL_REVISION_1,
                                                            descriptor.GetAddressOf(), nullptr))
    return;
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor.Get();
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
