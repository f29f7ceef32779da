/*
 * Makes one late-bound call to the ACPI service per function call, on a service object created for
 * that call alone, and reduces the outcome to TRUE or FALSE. The buffer variant sends the caller's
 * bytes in an array and copies the answer back from it. COM must already be initialized on the
 * calling thread, or creating the object fails.
 */
#include "board/AcpiServiceCall.h"

#include "board/AcpiByteArray.h"
#include "board/LateBinding.h"

namespace {

HRESULT CreateService(IDispatch** service) {
  *service = nullptr;
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(kAcpiServiceProgId, &clsid);
  if (FAILED(hr))
    return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(service));
}

}  // namespace

BOOL CallAcpiService(AcpiInvokeFunction invoke, const wchar_t* method,
                     std::vector<VARIANT> arguments) try {
  ComPtr<IDispatch> service;
  if (FAILED(CreateService(service.GetAddressOf())))
    return FALSE;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = invoke(DISPATCH_METHOD, &result, service.Get(), method,
                      static_cast<UINT>(arguments.size()), arguments.data());
  VariantClear(&result);
  return SUCCEEDED(hr) ? TRUE : FALSE;
} catch (...) {
  return FALSE;  // nothing thrown here may reach the caller of an exported function
}

BOOL CallAcpiServiceWithBuffer(AcpiInvokeFunction invoke, const wchar_t* method,
                               std::vector<VARIANT> arguments, BYTE* buffer, DWORD* size,
                               bool groupRequest) try {
  // A null buffer is accepted only together with a size of 0.
  if (size == nullptr || (buffer == nullptr && *size != 0))
    return FALSE;
  ComPtr<IDispatch> service;
  if (FAILED(CreateService(service.GetAddressOf())))
    return FALSE;
  const DWORD capacity = *size;
  AcpiByteArray array;
  if (!array.Allocate(capacity))
    return FALSE;
  // Marked only once the service exists, so a missing service leaves the buffer as it was, and
  // before Fill, so that the array carries the mark too.
  if (groupRequest && capacity > 0)
    buffer[0] = 0xE1;  // the service expects this mark in a group request
  if (!array.Fill(buffer, capacity))
    return FALSE;
  // The service writes its size here, so capacity stays the caller's true limit for CopyBack.
  DWORD reported = capacity;
  arguments.push_back(MakeVariantRefVariant(array.Holder()));
  arguments.push_back(MakeUInt32RefVariant(&reported));
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = invoke(DISPATCH_METHOD, &result, service.Get(), method,
                      static_cast<UINT>(arguments.size()), arguments.data());
  VariantClear(&result);
  service.Reset();
  *size = array.CopyBack(buffer, capacity, reported);
  return SUCCEEDED(hr) ? TRUE : FALSE;
} catch (...) {
  return FALSE;
}
