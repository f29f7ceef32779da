// A probe library for the loader's tests, built three ways: the maker's probe, an impostor that a
// test puts in its place, and a library without the probe's export.
#include <cstring>

#include "kovo/export.h"

#ifdef FIXTURE_PROBE_TEXT
KOVO_EXPORT_C char* GetCPUType(char* text) {
  std::strcpy(text, FIXTURE_PROBE_TEXT);
  return text;
}
#endif

KOVO_EXPORT_C int FixtureProbeLoaded() {
  return 1;
}
