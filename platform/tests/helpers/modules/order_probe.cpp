// Says which copy of the module was loaded: the one in the executable's folder or in System32.
#include "win32.h"

KOVO_EXPORT_C const char* Origin() {
  return ORDER_PROBE_ORIGIN;
}
