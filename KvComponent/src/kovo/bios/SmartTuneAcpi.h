// SmartTuneLib's own wrappers of the ACPI service's methods (it has no entry table and does not
// import BoardDesk's functions): the same server methods, arguments, buffer passing and results,
// through its copy of InvokeDispatch. Non-zero on success.
#pragma once

#include "win32.h"

namespace smarttune_acpi {

BOOL AcpiGetItem(DWORD id, DWORD* value);
BOOL AcpiSetItem(DWORD id, DWORD value, DWORD flag);
BOOL AcpiGetItemBuffer(DWORD id, DWORD argument, BYTE* buffer, DWORD* size);
BOOL AcpiSetItemBuffer(DWORD id, DWORD argument, BYTE* buffer, DWORD* size);
BOOL AcpiGGrp(DWORD group, BYTE* buffer, DWORD* size);
BOOL AcpiCallMethod(DWORD* method, BYTE* buffer, DWORD* size);
// "iAcpiCheckSupported": true only when the call succeeds and answers 1.
bool AcpiCheckSupported();

}  // namespace smarttune_acpi
