// A FAN.dll for the runner's tests: it appends one line per event to the file that
// FAKE_FAN_JOURNAL names ("loaded", "NotifyState N", "unloaded"), and raises out of NotifyState
// when FAKE_FAN_FAIL is set, as the real one does when the fan-control service fails.

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "kovo/export.h"

namespace {

void Journal(const char* line, int number, bool withNumber) {
  const char* path = std::getenv("FAKE_FAN_JOURNAL");
  if (path == nullptr)
    return;
  if (FILE* file = std::fopen(path, "a")) {
    if (withNumber)
      std::fprintf(file, "%s %d\n", line, number);
    else
      std::fprintf(file, "%s\n", line);
    std::fclose(file);
  }
}

__attribute__((constructor)) void Loaded() {
  Journal("loaded", 0, false);
}
__attribute__((destructor)) void Unloaded() {
  Journal("unloaded", 0, false);
}

}  // namespace

#ifndef FAKE_FAN_WITHOUT_NOTIFY_STATE
KOVO_EXPORT_C void NotifyState(int mode) {
  Journal("NotifyState", mode, true);
  if (std::getenv("FAKE_FAN_FAIL") != nullptr)
    throw std::runtime_error("service member failed");
}
#endif
