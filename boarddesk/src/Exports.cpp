// The exports of BoardDesk.dll that create and remove the plug-in. Its ACPI entry points come
// from boarddesk/acpi; nothing else is exported.
#include "BoardDesk.h"
#include "HardwareMonitorClient.h"
#include "ServiceChecks.h"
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

// The hardware-monitor entry points (ordinals 9, 10, 11, 15 and 16 of the Windows module).
KOVO_EXPORT_C void GetHardwareInfo(uint32_t kind, KovoValueSet* out) {
  try {
    boarddesk::GetHardwareInfo(kind, out);
  } catch (...) {
  }
}

KOVO_EXPORT_C uint8_t HasBeenCheckVmntService() {
  return boarddesk::HasBeenCheckVmntService();
}

KOVO_EXPORT_C uint8_t IsVmntServiceRun() {
  return boarddesk::IsVmntServiceRun();
}

KOVO_EXPORT_C int32_t checkIfVmntRun(const wchar_t* serviceName) {
  try {
    return boarddesk::checkIfVmntRun(serviceName);
  } catch (...) {
    return 0;
  }
}

KOVO_EXPORT_C void initialLogParamForVmnt(ZHFLogCallback callback, void* context,
                                          IZHFLibrary* plugin) {
  boarddesk::initialLogParamForVmnt(callback, context, plugin);
}
