// A module that needs LinkedDependency.dll at load time and passes its answer on.
#include "kovo/export.h"

extern "C" const char* LinkedDependencyAnswer();

KOVO_EXPORT_C const char* LinkedConsumerAnswer() {
  return LinkedDependencyAnswer();
}
