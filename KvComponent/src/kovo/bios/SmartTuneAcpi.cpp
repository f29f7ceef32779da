/*
 * Each wrapper packs its numbers into VARIANTs and passes them, with the name of the server
 * method, to CallAcpiService, or to CallAcpiServiceWithBuffer when bytes are exchanged.
 * AcpiCheckSupported creates the service object itself and judges the number that comes back.
 */
#include "SmartTuneAcpi.h"

#include "board/AcpiServiceCall.h"
#include "board/InvokeDispatch.h"
#include "board/LateBinding.h"

namespace smarttune_acpi {

BOOL AcpiGetItem(DWORD id, DWORD* value) {
  // Refused here because the argument built below refers to the caller's variable.
  if (value == nullptr)
    return FALSE;
  return CallAcpiService(InvokeDispatchArgs, L"iAcpiGetItem",
                         {MakeUInt32Variant(id), MakeUInt32RefVariant(value)});
}

BOOL AcpiSetItem(DWORD id, DWORD value, DWORD flag) {
  return CallAcpiService(
      InvokeDispatchArgs, L"iAcpiSetItem",
      {MakeUInt32Variant(id), MakeUInt32Variant(value), MakeUInt32Variant(flag)});
}

BOOL AcpiGetItemBuffer(DWORD id, DWORD argument, BYTE* buffer, DWORD* size) {
  return CallAcpiServiceWithBuffer(InvokeDispatchArgs, L"iAcpiGetItemBuffer",
                                   {MakeUInt32Variant(id), MakeUInt32Variant(argument)}, buffer,
                                   size);
}

BOOL AcpiSetItemBuffer(DWORD id, DWORD argument, BYTE* buffer, DWORD* size) {
  return CallAcpiServiceWithBuffer(InvokeDispatchArgs, L"iAcpiSetItemBuffer",
                                   {MakeUInt32Variant(id), MakeUInt32Variant(argument)}, buffer,
                                   size);
}

BOOL AcpiGGrp(DWORD group, BYTE* buffer, DWORD* size) {
  // A group request needs room for its answer, so a zero capacity fails before the service is
  // called.
  if (buffer == nullptr || size == nullptr || *size == 0)
    return FALSE;
  return CallAcpiServiceWithBuffer(InvokeDispatchArgs, L"iAcpiGGrp", {MakeUInt32Variant(group)},
                                   buffer, size, /*groupRequest=*/true);
}

// The method number is passed by value, so *method is unchanged afterwards.
BOOL AcpiCallMethod(DWORD* method, BYTE* buffer, DWORD* size) {
  if (method == nullptr)
    return FALSE;
  return CallAcpiServiceWithBuffer(InvokeDispatchArgs, L"iAcpiCallMethod",
                                   {MakeUInt32Variant(*method)}, buffer, size);
}

bool AcpiCheckSupported() {
  IDispatch* service = nullptr;
  if (FAILED(CreateLocalServerObject(kAcpiServiceProgId, &service)))
    return false;
  // Initialised before the call so that VariantClear is valid even when the call fails. The result
  // is read only after a successful call, and answers other than 1 count as unsupported.
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = InvokeDispatch(DISPATCH_METHOD, &result, service, L"iAcpiCheckSupported", 0);
  service->Release();
  uint32_t answer = 0;
  bool supported = SUCCEEDED(hr) && ReadUInt32Result(result, &answer) && answer == 1;
  VariantClear(&result);
  return supported;
}

}  // namespace smarttune_acpi
