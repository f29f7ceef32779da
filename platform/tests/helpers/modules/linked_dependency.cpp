// A library that another module links at load time.
#include "kovo/export.h"

KOVO_EXPORT_C const char* LinkedDependencyAnswer() {
  return "dependency";
}
