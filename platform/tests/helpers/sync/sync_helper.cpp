// sync_helper hold-mutex NAME   takes the named mutex, prints "held" and sleeps until killed
// sync_helper set-event NAME    opens the named event and sets it
// sync_helper local-time        prints GetLocalTime as "YYYY-MM-DD HH:MM:SS.mmm DAY-OF-WEEK"
// sync_helper clock             prints GetSystemTimeAsFileTime and GetTickCount64
// sync_helper timed-wait NAME MS   over and over: prints "waiting", waits MS on the clock for the
//                               named event and prints "signaled|timeout ELAPSED-MS"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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

int PrintClock() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  std::printf("%llu %llu\n",
              static_cast<unsigned long long>(now.dwHighDateTime) << 32 | now.dwLowDateTime,
              static_cast<unsigned long long>(GetTickCount64()));
  return 0;
}

int TimedWaits(const std::wstring& name, DWORD milliseconds) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  if (event == nullptr)
    return 2;
  for (;;) {
    // "waiting" comes once the wait's deadline is fixed, so any later move counts against it.
    std::thread announce([] {
      plat::WaitForTimedWaits(1, 30'000);
      std::printf("waiting\n");
      std::fflush(stdout);
    });
    const ULONGLONG start = GetTickCount64();
    const DWORD result = WaitForSingleObject(event, milliseconds);
    const ULONGLONG elapsed = GetTickCount64() - start;
    announce.join();
    std::printf("%s %llu\n", result == WAIT_OBJECT_0 ? "signaled" : "timeout",
                static_cast<unsigned long long>(elapsed));
    std::fflush(stdout);
  }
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
  if (argc == 2 && std::strcmp(argv[1], "clock") == 0)
    return PrintClock();
  if (argc == 4 && std::strcmp(argv[1], "timed-wait") == 0)
    return TimedWaits(plat::FromUtf8(argv[2]),
                      static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
  std::fprintf(stderr,
               "usage: sync_helper hold-mutex NAME | set-event NAME | local-time | clock | "
               "timed-wait NAME MS\n");
  return 1;
}
