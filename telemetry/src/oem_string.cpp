// The part-number text of SysInfo and GameLibrary rows: the fifth OEM string of the computer
// system, as WMI answers it.
#include <cwchar>

#include "com_holders.h"
#include "usage_plugin.h"
#include "win32.h"

namespace {

using usage::Released;

// Element 4 of the string array, copied with at most 259 characters.
void CopyFifthString(const VARIANT& value, wchar_t buffer[260]) {
  // Anything but an array of strings leaves the buffer untouched, so the caller has to pass one
  // that is already terminated.
  if (value.vt != (VT_ARRAY | VT_BSTR) || value.parray == nullptr)
    return;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(value.parray, 1, &upper)) || upper - lower + 1 < 5)
    return;
  // Counted from the array's own lower bound: bounds 0 to 4 give index 4, bounds 1 to 5 give index
  // 5.
  LONG index = lower + 4;
  BSTR element = nullptr;
  if (FAILED(SafeArrayGetElement(value.parray, &index, &element)))
    return;
  if (element != nullptr) {
    wcsncpy(buffer, element, 259);
    buffer[259] = L'\0';
  }
  // SafeArrayGetElement hands out a copy of the string that the caller must free; freeing null is
  // allowed.
  SysFreeString(element);
}

}  // namespace

bool CZHFPluginSample::GetOEMString(wchar_t buffer[260]) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    OutputDebugStringW(L"Failed to initialize COM library. Error code = 0x");
    return false;
  }
  struct Uninitialize {
    ~Uninitialize() { CoUninitialize(); }
  } uninitialize;
  hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  if (FAILED(hr) && hr != RPC_E_TOO_LATE) {
    OutputDebugStringW(L"Failed to initialize security. Error code");
    return false;
  }
  Released<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<void**>(&locator.pointer)))) {
    OutputDebugStringW(L"Failed to create IwbemLocator object");
    return false;
  }
  Released<IWbemServices> services;
  ScopedBstr nameSpace(L"ROOT\\CIMV2");
  if (FAILED(locator.pointer->ConnectServer(nameSpace.text, nullptr, nullptr, nullptr, 0, nullptr,
                                            nullptr, &services.pointer))) {
    OutputDebugStringW(L"Could not connect. Error code = 0x");
    return false;
  }
  if (FAILED(CoSetProxyBlanket(services.pointer, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                               RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                               EOAC_NONE))) {
    OutputDebugStringW(L"Could not set proxy blanket. Error code = 0x");
    return false;
  }
  Released<IEnumWbemClassObject> rows;
  ScopedBstr language(L"WQL");
  ScopedBstr query(L"SELECT * FROM Win32_ComputerSystem");
  if (FAILED(services.pointer->ExecQuery(language.text, query.text,
                                         WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                         nullptr, &rows.pointer))) {
    OutputDebugStringW(L"Query for operating system name failed.");
    return false;
  }
  for (;;) {
    Released<IWbemClassObject> row;
    ULONG returned = 0;
    rows.pointer->Next(WBEM_INFINITE, 1, &row.pointer, &returned);
    if (returned == 0 || row.pointer == nullptr)
      break;
    ScopedVariant strings;
    if (SUCCEEDED(row.pointer->Get(L"OEMStringArray", 0, &strings.value, nullptr, nullptr)))
      CopyFifthString(strings.value, buffer);
  }
  return true;
}
