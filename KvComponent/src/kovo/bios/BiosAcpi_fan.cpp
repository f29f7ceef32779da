// FAN's copy reaches the service through the entry table.
#include "BiosAcpi.h"
#include "board/AcpiEntryTable.h"
#include "board/LateBinding.h"

namespace bios_acpi {
namespace {

// Runs the loader on each use, so the wrappers that go through Table() work without a separate
// start-up call.
const AcpiEntryTable& Table() {
  LoadAcpiTable();  // filled once; an empty table would be a call through null
  return GetAcpiEntryTable();
}

}  // namespace

BOOL GetItem(DWORD id, DWORD* value) {
  return Table().AcpiGetItem(id, value);
}
BOOL SetItem(DWORD id, DWORD value, DWORD flag) {
  return Table().AcpiSetItem(id, value, flag);
}
BOOL GGrp(DWORD group, BYTE* buffer, DWORD* size) {
  return Table().AcpiGGrp(group, buffer, size);
}
BOOL CallMethod(DWORD* method, BYTE* buffer, DWORD* size) {
  return Table().AcpiCallMethod(method, buffer, size);
}
BOOL GetItemBuffer(DWORD id, DWORD argument, BYTE* buffer, DWORD* size) {
  return Table().AcpiGetItemBuffer(id, argument, buffer, size);
}
BOOL SetItemBuffer(DWORD id, DWORD argument, BYTE* buffer, DWORD* size) {
  return Table().AcpiSetItemBuffer(id, argument, buffer, size);
}
// Does not ask for Table(): the call is made late-bound on the object passed in.
HRESULT Invoke(WORD flags, VARIANT* result, IDispatch* object, const wchar_t* name, UINT count,
               const VARIANT* arguments) {
  return InvokeByNameArgs(flags, result, object, name, count, arguments);
}
// The program id is fixed here, so callers name no server. GroupKvbItemTraverser::Open treats a
// failed result as a group it cannot open, and holds the object in a ComPtr that releases it.
HRESULT CreateServiceObject(IDispatch** object) {
  return CreateLocalServerObject(kAcpiServiceProgId, object);
}

}  // namespace bios_acpi
