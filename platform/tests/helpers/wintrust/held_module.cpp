// A module loaded from an open file: it answers which build it is and how often its DllMain was
// told that the process attached it.
#include "win32.h"

namespace {
int attaches = 0;
}

KOVO_EXPORT_C BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH)
    ++attaches;
  return TRUE;
}

KOVO_EXPORT_C const char* HeldModuleAnswer() {
  return HELD_MODULE_ANSWER;
}

KOVO_EXPORT_C int HeldModuleAttaches() {
  return attaches;
}
