// The ACPI service calls of this copy of the BIOS item classes: FAN's entry table, BoardDesk's
// exported functions or SmartTuneLib's own wrappers, all with the same server methods, arguments
// and results. Non-zero on success.
#pragma once

#include <cstdint>

#include "BiosVariant.h"
#include "win32.h"

namespace bios_acpi {

BOOL GetItem(DWORD id, DWORD* value);
BOOL SetItem(DWORD id, DWORD value, DWORD flag);
BOOL GGrp(DWORD group, BYTE* buffer, DWORD* size);
BOOL CallMethod(DWORD* method, BYTE* buffer, DWORD* size);
#if !defined(KOVO_BIOS_VARIANT_BOARDDESK)
BOOL GetItemBuffer(DWORD id, DWORD argument, BYTE* buffer, DWORD* size);
BOOL SetItemBuffer(DWORD id, DWORD argument, BYTE* buffer, DWORD* size);
// The late-bound call under the collection strategy (FAN's InvokeByName, SmartTuneLib's
// InvokeDispatch), with the arguments in the member's order.
HRESULT Invoke(WORD flags, VARIANT* result, IDispatch* object, const wchar_t* name, UINT count,
               const VARIANT* arguments);
HRESULT CreateServiceObject(IDispatch** object);
#endif

}  // namespace bios_acpi
