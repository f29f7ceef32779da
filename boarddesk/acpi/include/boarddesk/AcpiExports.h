// BoardDesk's exported ACPI functions: each one call of an iAcpi* method of the maker's ACPI
// service on a service object made for that call (see board/AcpiServiceCall.h). 1 for success,
// 0 for failure. The calling thread must have initialised COM. Sizes are in bytes; for the buffer
// functions *size is the buffer's capacity on entry and the size of the service's answer that
// the buffer holds on return.
//
// On Windows these are ordinals 1 to 8 of the module: 1 AcpiCallMethod, 2 AcpiGGrp,
// 3 AcpiGetItem, 4 AcpiGetItemEx, 5 AcpiInit, 6 AcpiMbif, 7 AcpiSetItem, 8 AcpiSetItemBuffer.
#pragma once

#include "win32.h"

KOVO_EXPORT_C BOOL AcpiCallMethod(DWORD* method, BYTE* buffer, DWORD* size);
// Sets byte 0 of the buffer to 0xE1 before the call.
KOVO_EXPORT_C BOOL AcpiGGrp(DWORD group, BYTE* buffer, DWORD* size);
KOVO_EXPORT_C BOOL AcpiGetItem(DWORD id, DWORD* value);
KOVO_EXPORT_C BOOL AcpiGetItemEx(DWORD first, DWORD second, DWORD* value);
KOVO_EXPORT_C BOOL AcpiInit();
KOVO_EXPORT_C BOOL AcpiMbif(BYTE* buffer, DWORD* size);
KOVO_EXPORT_C BOOL AcpiSetItem(DWORD id, DWORD value, DWORD flag);
KOVO_EXPORT_C BOOL AcpiSetItemBuffer(DWORD id, DWORD argument, BYTE* buffer, DWORD* size);
