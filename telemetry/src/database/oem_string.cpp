// The part-number text of SysInfo and GameLibrary rows: the fifth OEM string of the computer
// system, as WMI answers it.
#include <cwchar>

#include "usage_plugin.h"
#include "win32.h"
#include "wmi_reads.h"

namespace {

using usage::ConnectCimv2;
using usage::ForEachRow;
using usage::RunQuery;

// Element 4 of the string array, copied with at most 259 characters.
void CopyFifthString(const VARIANT& value, wchar_t buffer[260]) {
  if (value.vt != (VT_ARRAY | VT_BSTR) || value.parray == nullptr)
    return;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(value.parray, 1, &upper)) || upper - lower + 1 < 5)
    return;
  LONG index = lower + 4;
  BSTR element = nullptr;
  if (FAILED(SafeArrayGetElement(value.parray, &index, &element)))
    return;
  if (element != nullptr) {
    wcsncpy(buffer, element, 259);
    buffer[259] = L'\0';
  }
  SysFreeString(element);
}

}  // namespace

bool CZHFPluginSample::GetOEMString(wchar_t buffer[260]) {
  const ComApartment apartment(COINIT_MULTITHREADED);
  if (!apartment.IsInitialized()) {
    OutputDebugStringW(L"Failed to initialize COM library. Error code = 0x");
    return false;
  }
  ComPtr<IWbemServices> services;
  ComPtr<IEnumWbemClassObject> rows;
  if (!ConnectCimv2(&services))
    return false;
  if (!RunQuery(services.Get(), L"SELECT * FROM Win32_ComputerSystem", rows.GetAddressOf())) {
    OutputDebugStringW(L"Query for operating system name failed.");
    return false;
  }
  ForEachRow(rows.Get(), [&](IWbemClassObject* row) {
    ScopedVariant strings;
    if (SUCCEEDED(row->Get(L"OEMStringArray", 0, &strings.value, nullptr, nullptr)))
      CopyFifthString(strings.value, buffer);
  });
  return true;
}
