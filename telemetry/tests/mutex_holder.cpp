// Takes "Global\DBMutex" of the machine that KOVO_MACHINE names and dies holding it, as a writer
// killed in the middle of a statement would.
#include <unistd.h>

#include <cstdio>

#include "win32.h"

int main() {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\DBMutex");
  if (mutex == nullptr || WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0)
    return 1;
  std::puts("held");
  std::fflush(stdout);
  _exit(0);
}
