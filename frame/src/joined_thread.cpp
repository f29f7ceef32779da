#include "frame/joined_thread.h"

#include <memory>
#include <new>

#include "win32/handles.h"
#include "win32/sync.h"

namespace {

DWORD WINAPI RunFunction(LPVOID parameter) {
  std::unique_ptr<std::function<DWORD()>> routine(static_cast<std::function<DWORD()>*>(parameter));
  return (*routine)();
}

}  // namespace

bool JoinedThread::Start(LPTHREAD_START_ROUTINE routine, void* parameter, DWORD* threadId) {
  Join();
  id_ = 0;
  handle_.Attach(CreateThread(nullptr, 0, routine, parameter, 0, &id_));
  if (!handle_.IsValid())
    return false;
  if (threadId != nullptr)
    *threadId = id_;
  return true;
}

bool JoinedThread::Start(std::function<DWORD()> routine, DWORD* threadId) {
  auto* owned = new (std::nothrow) std::function<DWORD()>(std::move(routine));
  if (owned == nullptr) {
    Join();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (Start(RunFunction, owned, threadId))
    return true;  // the thread owns the routine now
  const DWORD error = GetLastError();
  delete owned;
  SetLastError(error);
  return false;
}

void JoinedThread::Join() {
  JoinWithin(INFINITE);
}

bool JoinedThread::JoinWithin(DWORD milliseconds) {
  if (!handle_)
    return true;
  if (id_ != GetCurrentThreadId() &&
      WaitForSingleObject(handle_.Get(), milliseconds) == WAIT_TIMEOUT)
    return false;
  handle_.Reset();
  return true;
}

bool JoinedThread::Running() const {
  return handle_.IsValid() && WaitForSingleObject(handle_.Get(), 0) != WAIT_OBJECT_0;
}
