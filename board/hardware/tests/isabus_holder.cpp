// Test helper: takes "Global\KOVO_ISABUS_MUTEX", signals the event named by its first argument,
// waits for the event named by its second and then releases the mutex ("release") or ends while
// still holding it ("abandon").
#include <cstring>

#include "win32.h"

int main(int argc, char** argv) {
  if (argc != 4)
    return 2;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\KOVO_ISABUS_MUTEX");
  HANDLE held = CreateEventA(nullptr, TRUE, FALSE, argv[1]);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, argv[2]);
  if (mutex == nullptr || held == nullptr || release == nullptr)
    return 3;
  if (WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0)
    return 4;
  SetEvent(held);
  WaitForSingleObject(release, INFINITE);
  if (std::strcmp(argv[3], "release") == 0)
    ReleaseMutex(mutex);
  return 0;
}
