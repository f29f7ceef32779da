#include "WmiInfo.h"

#include <cstring>
#include <string>

#include "HwInfoLog.h"
#include "win32.h"

namespace panel_hw_info {
namespace {

constexpr const char kName[] = "GetWMIInfo";

std::wstring QueryText(const char* query) {
  std::wstring text;
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into wrong wide
  // characters.
  for (const char* c = query; *c != 0; ++c)
    text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  return text;
}

// The ANSI form of a value, cut to the value limit without splitting a character.
std::string ToAnsiValue(const wchar_t* text, UINT length) {
  if (text == nullptr || length == 0)
    return {};
  // The first call measures the size. With an explicit length no terminator is counted, so `bytes`
  // is exactly the text.
  int bytes =
      WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0)
    return {};
  std::string ansi(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), ansi.data(), bytes, nullptr,
                      nullptr);
  if (ansi.size() > kMaxWmiValueLength) {
    size_t cut = kMaxWmiValueLength;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If a three-byte character starts at
    // index 98, index 99 is such a byte, so the cut moves back to 98 and the character is dropped
    // whole.
    while (cut > 0 && (static_cast<unsigned char>(ansi[cut]) & 0xC0) == 0x80)
      --cut;
    ansi.resize(cut);
  }
  return ansi;
}

// A string taken as it is; any other non-empty value through the system's conversion; an empty
// value is an empty text.
std::string ValueText(VARIANT* value) {
  if (value->vt == VT_BSTR)
    return ToAnsiValue(value->bstrVal, SysStringLen(value->bstrVal));
  if (value->vt == VT_EMPTY || value->vt == VT_NULL) {
    Log("Line %d in %s, vtProp = NULL", 197, kName);
    return {};
  }
  ScopedVariant converted;
  if (FAILED(VariantChangeType(&converted.value, value, 0, VT_BSTR)) ||
      converted.value.vt != VT_BSTR)
    return {};
  return ToAnsiValue(converted.value.bstrVal, SysStringLen(converted.value.bstrVal));
}

}  // namespace

char* GetWMIInfo(char* out, size_t capacity, const char* query, const wchar_t* property) {
  if (out == nullptr || capacity == 0 || query == nullptr || property == nullptr)
    return nullptr;

  ComApartment apartment(COINIT_MULTITHREADED);
  if (FAILED(apartment.Result())) {
    Log("Line %d in %s, Failed to initialize COM library. Error code = %d", 48, kName,
        static_cast<int>(apartment.Result()));
    return nullptr;
  }
  HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  if (hr == RPC_E_TOO_LATE) {
    Log("Line %d in %s, CoInitializeSecurity is already initialized ,retrun code: %d", 77, kName,
        static_cast<int>(hr));
  } else if (FAILED(hr)) {
    Log("Line %d in %s, Failed to initialize security. Error code  %d", 71, kName,
        static_cast<int>(hr));
    return nullptr;
  }

  ComPtr<IWbemLocator> locator;
  hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                        locator.GetVoidAddress());
  if (FAILED(hr) || !locator) {
    Log("Line %d in %s, Failed to create IWbemLocator object. Err code = %d", 93, kName,
        static_cast<int>(hr));
    return nullptr;
  }
  ComPtr<IWbemServices> services;
  ScopedBstr nameSpace(L"ROOT\\CIMV2");
  hr = locator->ConnectServer(nameSpace.text, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                              services.GetAddressOf());
  if (FAILED(hr) || !services) {
    Log("Line %d in %s, Could not connect. Error code = %d", 119, kName, static_cast<int>(hr));
    return nullptr;
  }
  Log("Line %d in %s, Connected to ROOT\\CIMV2 WMI namespace", 125, kName);

  hr = CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                         RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(hr)) {
    Log("Line %d in %s, Could not set proxy blanket. Error code = %d", 144, kName,
        static_cast<int>(hr));
    return nullptr;
  }

  ComPtr<IEnumWbemClassObject> enumerator;
  ScopedBstr language(L"WQL");
  ScopedBstr queryText(QueryText(query).c_str());
  hr = services->ExecQuery(language.text, queryText.text,
                           WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                           enumerator.GetAddressOf());
  if (FAILED(hr) || !enumerator) {
    Log("Line %d in %s, Query for operating system name failed. Error code = %d", 165, kName,
        static_cast<int>(hr));
    return nullptr;
  }

  std::string joined;
  bool anyObject = false;
  bool full = false;
  for (;;) {
    ComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    hr = enumerator->Next(WBEM_INFINITE, 1, object.GetAddressOf(), &returned);
    if (FAILED(hr) || returned == 0 || !object)
      break;
    anyObject = true;
    ScopedVariant value;
    object->Get(property, 0, &value.value, nullptr, nullptr);
    std::string text = ValueText(&value.value);
    // The value, and its "," or the terminator, must fit whole; later values are left out.
    if (!full && joined.size() + text.size() + 1 <= capacity) {
      joined += text;
      joined += ',';
    } else {
      full = true;
    }
  }
  if (!anyObject) {
    Log("Line %d in %s, info = NULL", 218, kName);
    return nullptr;
  }
  if (!joined.empty())
    joined.pop_back();  // the last "," becomes the terminator
  std::memcpy(out, joined.c_str(), joined.size() + 1);
  Log("Line %d in %s, %s = %s", 225, kName, kName, out);
  Log("Line %d in %s, %s End", 226, kName, kName);
  return out;
}

}  // namespace panel_hw_info
