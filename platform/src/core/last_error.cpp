/*
 * Keeps one error code per thread, zero until it is set.
 */
#include "win32/types.h"

namespace {
thread_local DWORD lastError = 0;
}

DWORD GetLastError() {
  return lastError;
}
void SetLastError(DWORD error) {
  lastError = error;
}
