#include "probes/wmi_property.h"

#include <cstring>
#include <string>

#include "probes/bounded_text.h"
#include "probes/probe_log.h"

namespace probes {

namespace {

constexpr size_t kValueCopyBytes = 100;

// Signed and unsigned types of one width share a test, since zero has the same bits in both. Types
// not listed count as non-zero and go on to conversion.
bool IsZeroNumber(const VARIANT& value) {
  switch (value.vt) {
    case VT_I1:
    case VT_UI1:
      return value.bVal == 0;
    case VT_I2:
    case VT_UI2:
      return value.iVal == 0;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      return value.lVal == 0;
    case VT_I8:
    case VT_UI8:
      return value.llVal == 0;
    case VT_R4:
      return value.fltVal == 0.0f;
    case VT_R8:
    case VT_DATE:
      return value.dblVal == 0.0;
    case VT_BOOL:
      return value.boolVal == 0;
    default:
      return false;
  }
}

}  // namespace

bool PropertyText(const VARIANT& value, std::wstring* text) {
  text->clear();
  if (value.vt == VT_EMPTY || value.vt == VT_NULL)
    return false;
  if (value.vt == VT_BSTR) {
    if (value.bstrVal == nullptr)
      return false;
    text->assign(value.bstrVal, SysStringLen(value.bstrVal));
    return true;
  }
  if (IsZeroNumber(value))
    return false;
  ScopedVariant converted;
  if (FAILED(VariantChangeType(&converted.value, &value, 0, VT_BSTR)) ||
      converted.value.vt != VT_BSTR || converted.value.bstrVal == nullptr)
    return false;
  text->assign(converted.value.bstrVal, SysStringLen(converted.value.bstrVal));
  return true;
}

const char* RunWmiPropertyProbe(const WmiPropertyQuery& query, char* buffer, size_t capacity,
                                int* count) {
  const char* name = query.functionName;
  if (count != nullptr)
    *count = 0;
  ComApartment apartment;
  HRESULT hr = apartment.Initialize(COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    KV_LINE_LOG(name, "Failed to initialize COM library. Error code = %d", hr);
    return nullptr;
  }
  hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  if (hr == RPC_E_TOO_LATE) {
    KV_LINE_LOG(name, "CoInitializeSecurity is already initialized ,retrun code: %d", hr);
  } else if (FAILED(hr)) {
    KV_LINE_LOG(name, "Failed to initialize security. Error code  %d", hr);
    return nullptr;
  }

  ComPtr<IWbemLocator> locator;
  hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                        locator.GetVoidAddress());
  if (FAILED(hr)) {
    KV_LINE_LOG(name, "Failed to create IWbemLocator object. Err code = %d", hr);
    return nullptr;
  }
  ComPtr<IWbemServices> services;
  ScopedBstr nameSpace(L"ROOT\\CIMV2");
  hr = locator->ConnectServer(nameSpace.text, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                              services.GetAddressOf());
  if (FAILED(hr)) {
    KV_LINE_LOG(name, "Could not connect. Error code = %d", hr);
    return nullptr;
  }
  KV_LINE_LOG(name, "Connected to ROOT\\CIMV2 WMI namespace");

  hr = CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                         RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(hr)) {
    KV_LINE_LOG(name, "Could not set proxy blanket. Error code = %d", hr);
    return nullptr;
  }

  ComPtr<IEnumWbemClassObject> enumerator;
  ScopedBstr language(L"WQL");
  ScopedBstr text(query.query);
  hr = services->ExecQuery(language.text, text.text,
                           WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                           enumerator.GetAddressOf());
  if (FAILED(hr)) {
    KV_LINE_LOG(name, "Query for operating system name failed. Error code = %d", hr);
    return nullptr;
  }

  size_t pos = 0;
  bool anyInstance = false;
  std::string lastValue;
  for (;;) {
    ComPtr<IWbemClassObject> instance;
    ULONG returned = 0;
    enumerator->Next(WBEM_INFINITE, 1, instance.GetAddressOf(), &returned);
    if (returned == 0 || !instance)
      break;
    ScopedVariant value;
    std::wstring wide;
    if (SUCCEEDED(instance->Get(query.property, 0, &value.value, nullptr, nullptr)))
      PropertyText(value.value, &wide);
    std::string ansi = ToAnsi(wide);
    // The value goes through a local copy of 100 bytes; whatever does not fit is cut there.
    char local[kValueCopyBytes] = {};
    kvlog::CopyBounded(local, sizeof(local), ansi);
    std::string_view piece(local);
    // The value and its "," (or, for the last one, its terminator) must stay inside the buffer.
    if (pos < capacity) {
      size_t length = kvlog::Utf8PrefixLength(piece, capacity - pos - 1);
      std::memcpy(buffer + pos, piece.data(), length);
      buffer[pos + length] = ',';
      pos += length + 1;
    }
    lastValue.assign(piece);
    anyInstance = true;
    if (count != nullptr)
      ++*count;
  }

  if (anyInstance) {
    buffer[pos - 1] = '\0';
    KV_LINE_LOG(name, "%s = %s", name,
                query.successLineNamesLastValue ? lastValue.c_str() : buffer);
    KV_LINE_LOG(name, "%s End", name);
    return buffer;
  }
  if (capacity > 0)
    buffer[0] = '\0';
  KV_LINE_LOG(name, "info = NULL");
  return nullptr;
}

}  // namespace probes
