// The ACPI back end of BoardDesk's copy of the BIOS item classes: BoardDesk's own exported ACPI
// functions.
#include "BiosAcpi.h"
#include "boarddesk/AcpiExports.h"

namespace bios_acpi {

BOOL GetItem(DWORD id, DWORD* value) {
  return ::AcpiGetItem(id, value);
}
BOOL SetItem(DWORD id, DWORD value, DWORD flag) {
  return ::AcpiSetItem(id, value, flag);
}
BOOL GGrp(DWORD group, BYTE* buffer, DWORD* size) {
  return ::AcpiGGrp(group, buffer, size);
}
BOOL CallMethod(DWORD* method, BYTE* buffer, DWORD* size) {
  return ::AcpiCallMethod(method, buffer, size);
}

}  // namespace bios_acpi
