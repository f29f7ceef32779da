// A module whose DllMain appends each call ("attach", "detach") to the file that
// KOVO_DLLMAIN_LOG names; built with DLLMAIN_PROBE_REFUSES it refuses to initialise.
#include <cstdio>
#include <cstdlib>

#include "win32.h"

namespace {

HINSTANCE attachedInstance = nullptr;

void Record(const char* call) {
  const char* path = std::getenv("KOVO_DLLMAIN_LOG");
  if (path == nullptr)
    return;
  if (FILE* log = std::fopen(path, "a")) {
    std::fprintf(log, "%s\n", call);
    std::fclose(log);
  }
}

}  // namespace

KOVO_EXPORT_C BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    attachedInstance = instance;
    Record("attach");
#ifdef DLLMAIN_PROBE_REFUSES
    return FALSE;
#endif
  } else if (reason == DLL_PROCESS_DETACH) {
    Record("detach");
  }
  return TRUE;
}

KOVO_EXPORT_C HINSTANCE AttachedInstance() {
  return attachedInstance;
}
