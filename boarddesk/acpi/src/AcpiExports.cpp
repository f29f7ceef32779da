/*
 * Packs plain arguments into variants, in the order the service method takes them, and passes them
 * with the method's name and InvokeDispatchArgs to one of two shared helpers.
 * CallAcpiServiceWithBuffer serves the calls that carry a byte buffer, CallAcpiService the others.
 * Nothing is kept between calls. Pointers that are dereferenced or wrapped in a variant here are
 * checked for null first.
 */
#include "boarddesk/AcpiExports.h"

#include "board/AcpiServiceCall.h"
#include "board/LateBinding.h"
#include "boarddesk/InvokeDispatch.h"

BOOL AcpiCallMethod(DWORD* method, BYTE* buffer, DWORD* size) {
  if (method == nullptr)
    return FALSE;
  return CallAcpiServiceWithBuffer(InvokeDispatchArgs, L"iAcpiCallMethod",
                                   {MakeUInt32Variant(*method)}, buffer, size);
}

BOOL AcpiGGrp(DWORD group, BYTE* buffer, DWORD* size) {
  // Stricter than the other buffer functions: the request needs byte 0 for its mark, and a
  // capacity of 0 has no such byte.
  if (buffer == nullptr || size == nullptr || *size == 0)
    return FALSE;
  return CallAcpiServiceWithBuffer(InvokeDispatchArgs, L"iAcpiGGrp", {MakeUInt32Variant(group)},
                                   buffer, size, /*groupRequest=*/true);
}

BOOL AcpiGetItem(DWORD id, DWORD* value) {
  if (value == nullptr)
    return FALSE;
  // The second argument refers to the caller's DWORD, so the answer is written straight into it.
  return CallAcpiService(InvokeDispatchArgs, L"iAcpiGetItem",
                         {MakeUInt32Variant(id), MakeUInt32RefVariant(value)});
}

BOOL AcpiGetItemEx(DWORD first, DWORD second, DWORD* value) {
  if (value == nullptr)
    return FALSE;
  return CallAcpiService(
      InvokeDispatchArgs, L"iAcpiGetItemEx",
      {MakeUInt32Variant(first), MakeUInt32Variant(second), MakeUInt32RefVariant(value)});
}

BOOL AcpiInit() {
  return CallAcpiService(InvokeDispatchArgs, L"iAcpiInit", {});
}

BOOL AcpiMbif(BYTE* buffer, DWORD* size) {
  return CallAcpiServiceWithBuffer(InvokeDispatchArgs, L"iAcpiMbif", {}, buffer, size);
}

BOOL AcpiSetItem(DWORD id, DWORD value, DWORD flag) {
  return CallAcpiService(
      InvokeDispatchArgs, L"iAcpiSetItem",
      {MakeUInt32Variant(id), MakeUInt32Variant(value), MakeUInt32Variant(flag)});
}

BOOL AcpiSetItemBuffer(DWORD id, DWORD argument, BYTE* buffer, DWORD* size) {
  return CallAcpiServiceWithBuffer(InvokeDispatchArgs, L"iAcpiSetItemBuffer",
                                   {MakeUInt32Variant(id), MakeUInt32Variant(argument)}, buffer,
                                   size);
}
