// SmartTuneLib's copy calls the library's own wrappers.
#include "BiosAcpi.h"
#include "SmartTuneAcpi.h"
#include "board/AcpiServiceCall.h"
#include "board/InvokeDispatch.h"
#include "board/LateBinding.h"

namespace bios_acpi {

// Defines the same functions as the entry-table source, so one binary can link only one of the
// two. Results pass through unchanged because callers differ in how they read them: PlainGetValue
// tests bit 0 alone, while SetValue hands on the whole number.
BOOL GetItem(DWORD id, DWORD* value) {
  return smarttune_acpi::AcpiGetItem(id, value);
}
BOOL SetItem(DWORD id, DWORD value, DWORD flag) {
  return smarttune_acpi::AcpiSetItem(id, value, flag);
}
BOOL GGrp(DWORD group, BYTE* buffer, DWORD* size) {
  return smarttune_acpi::AcpiGGrp(group, buffer, size);
}
BOOL CallMethod(DWORD* method, BYTE* buffer, DWORD* size) {
  return smarttune_acpi::AcpiCallMethod(method, buffer, size);
}
BOOL GetItemBuffer(DWORD id, DWORD argument, BYTE* buffer, DWORD* size) {
  return smarttune_acpi::AcpiGetItemBuffer(id, argument, buffer, size);
}
BOOL SetItemBuffer(DWORD id, DWORD argument, BYTE* buffer, DWORD* size) {
  return smarttune_acpi::AcpiSetItemBuffer(id, argument, buffer, size);
}
// `count` must match the number of VARIANTs at `arguments`; for a property without an index the
// group traverser passes 0 and still gives a valid pointer.
HRESULT Invoke(WORD flags, VARIANT* result, IDispatch* object, const wchar_t* name, UINT count,
               const VARIANT* arguments) {
  return InvokeDispatchArgs(flags, result, object, name, count, arguments);
}
HRESULT CreateServiceObject(IDispatch** object) {
  return CreateLocalServerObject(kAcpiServiceProgId, object);
}

}  // namespace bios_acpi
