// sync_helper hold-mutex NAME   takes the named mutex, prints "held" and sleeps until killed
// sync_helper set-event NAME    opens the named event and sets it
// sync_helper local-time        prints GetLocalTime as "YYYY-MM-DD HH:MM:SS.mmm DAY-OF-WEEK"
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "win32.h"

namespace {

int HoldMutex(const std::wstring& name) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr)
    return 2;
  if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0)
    return 3;
  std::printf("held\n");
  std::fflush(stdout);
  for (;;)
    pause();
}

int SetNamedEvent(const std::wstring& name) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (event == nullptr)
    return 2;
  return SetEvent(event) ? 0 : 3;
}

int PrintLocalTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  std::printf("%04u-%02u-%02u %02u:%02u:%02u.%03u %u\n", now.wYear, now.wMonth, now.wDay, now.wHour,
              now.wMinute, now.wSecond, now.wMilliseconds, now.wDayOfWeek);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "hold-mutex") == 0)
    return HoldMutex(plat::FromUtf8(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "set-event") == 0) {
    return SetNamedEvent(plat::FromUtf8(argv[2]));
  }
  if (argc == 2 && std::strcmp(argv[1], "local-time") == 0)
    return PrintLocalTime();
  std::fprintf(stderr, "usage: sync_helper hold-mutex NAME | set-event NAME | local-time\n");
  return 1;
}
