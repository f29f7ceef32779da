// One call of an iAcpi* method as every caller of the ACPI service makes it: a new service object
// of "kvbexCom.axdata" (CLSIDFromProgID, CoCreateInstance as a local server for IDispatch) for the
// call alone, the method called by name with DISPATCH_METHOD, the object released. The method's
// own return value is not used; the result is TRUE when the call's HRESULT is not negative.
// Each deliverable passes its own late-binding routine.
#pragma once

#include <vector>

#include "win32.h"

inline constexpr wchar_t kAcpiServiceProgId[] = L"kvbexCom.axdata";

// Arguments in the method's order.
using AcpiInvokeFunction = HRESULT (*)(WORD flags, VARIANT* result, IDispatch* object,
                                       const wchar_t* name, UINT count, const VARIANT* arguments);

BOOL CallAcpiService(AcpiInvokeFunction invoke, const wchar_t* method,
                     std::vector<VARIANT> arguments);

// The buffer methods: `arguments`, then the caller's buffer as a byte array by reference and its
// size by reference. On entry *size is the buffer's capacity; on return it is the number of bytes
// of the service's answer that the buffer now holds (never more than the capacity). A failing
// method still leaves in the buffer what the array held. FALSE without touching anything when
// `size` is null, or `buffer` is null with a non-zero size.
// With `groupRequest` (iAcpiGGrp), byte 0 of the buffer becomes 0xE1 once the service object and
// the array exist, before the buffer is copied into the array.
BOOL CallAcpiServiceWithBuffer(AcpiInvokeFunction invoke, const wchar_t* method,
                               std::vector<VARIANT> arguments, BYTE* buffer, DWORD* size,
                               bool groupRequest = false);
