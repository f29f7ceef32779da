// The exports of BoardDesk.dll that create and remove the plug-in. Its ACPI entry points come
// from boarddesk/acpi; nothing else is exported.
#include "BoardDesk.h"
#include "Uninstall.h"
#include "kovo/export.h"

KOVO_EXPORT_C IZHFLibrary* QueryLibrary(uint32_t sessionKind) {
  try {
    return static_cast<IZHFPlugin*>(new BoardDesk(sessionKind));
  } catch (...) {
    return nullptr;
  }
}

KOVO_EXPORT_C uint32_t QueryInterfaceVersion() {
  return ZHF_INTERFACE_VERSION;
}

KOVO_EXPORT_C BOOL OnUninstall(ZHFUninstallLogCallback report) {
  try {
    return boarddesk::OnUninstall(report);
  } catch (...) {
    return FALSE;
  }
}
