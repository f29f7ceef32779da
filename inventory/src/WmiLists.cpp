#include "WmiLists.h"

#include "FileLog.h"
#include "SourceText.h"
#include "frame/ansi_text.h"
#include "win32.h"

namespace inventory {
namespace {

// What differs between the two queries; RunWMI's steps are otherwise shared.
struct MemberDetails {
  const wchar_t* nameSpace;
  const wchar_t* query;
  // A format string that must take a number and then a narrow string, in that order.
  const char* connected;
  // The numbers that the member's lines carry, in the order of the steps.
  int initialise, security, securityTooLate, locator, connect, connectedLine, blanket, query_, end;
};

// The values are matched to the members by position, so a new member must be added at the same
// place in both tables.
const MemberDetails kMemory = {L"ROOT\\CIMV2",
                               L"SELECT * FROM Win32_PhysicalMemory",
                               "Line %d in %s, Connected to ROOT\\CIMV2 WMI namespace",
                               926,
                               949,
                               955,
                               971,
                               997,
                               1003,
                               1022,
                               1043,
                               1089};
const MemberDetails kStorage = {
    L"ROOT\\microsoft\\windows\\storage",
    L"SELECT * FROM MSFT_PhysicalDisk",
    "Line %d in %s, Connected to ROOT\\microsoft\\windows\\storage WMI namespace",
    1108,
    1131,
    1137,
    1153,
    1179,
    1185,
    1204,
    1225,
    1271};

constexpr const char* kName = "RunWMI";

// Whether the value carries anything: not missing, not an empty text, not the number 0.
bool HasPayload(const VARIANT& v) {
  // Signed and unsigned types of one width share a case because only zero matters, not the sign.
  // WMI delivers 64-bit integers as text, so a "0" of that kind counts as payload.
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return false;
    case VT_BSTR:
      return v.bstrVal != nullptr && v.bstrVal[0] != 0;
    case VT_I1:
    case VT_UI1:
      return v.bVal != 0;
    case VT_I2:
    case VT_UI2:
      return v.iVal != 0;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      return v.lVal != 0;
    case VT_BOOL:
      return v.boolVal != 0;
    case VT_R4:
      return v.fltVal != 0;
    case VT_R8:
      return v.dblVal != 0;
    default:
      return true;
  }
}

// The value as text; a value that does not convert is left empty, so the lists of one class stay
// aligned.
std::string AsText(VARIANT* value) {
  if (!HasPayload(*value))
    return std::string();
  if (value->vt == VT_BSTR)
    return AnsiOfWide(value->bstrVal);
  ScopedVariant text;
  if (FAILED(VariantChangeType(&text.value, value, 0, VT_BSTR)) || text.value.vt != VT_BSTR ||
      text.value.bstrVal == nullptr)
    return std::string();
  return AnsiOfWide(text.value.bstrVal);
}

}  // namespace

std::vector<std::string> RunWMI(WmiMember which, const wchar_t* property) {
  const MemberDetails& member = which == WmiMember::kMemory ? kMemory : kStorage;
  std::vector<std::string> list;
  const ComApartment apartment(COINIT_MULTITHREADED);
  HRESULT hr = apartment.Result();
  if (FAILED(hr)) {
    FileLog("Line %d in %s, Failed to initialize COM library. Error code = %d", member.initialise,
            kName, hr);
    return list;
  }
  hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  if (hr == RPC_E_TOO_LATE) {
    FileLog("Line %d in %s, CoInitializeSecurity is already initialized ,retrun code: %d",
            member.securityTooLate, kName, hr);
  } else if (FAILED(hr)) {
    FileLog("Line %d in %s, Failed to initialize security. Error code  %d", member.security, kName,
            hr);
    return list;
  }
  {
    ComPtr<IWbemLocator> locator;
    ComPtr<IWbemServices> services;
    ComPtr<IEnumWbemClassObject> enumerator;
    hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                          locator.GetVoidAddress());
    if (FAILED(hr)) {
      FileLog("Line %d in %s, Failed to create IWbemLocator object. Err code = %d", member.locator,
              kName, hr);
    } else {
      ScopedBstr nameSpace(member.nameSpace);
      hr = locator->ConnectServer(nameSpace.text, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                  services.GetAddressOf());
      if (FAILED(hr))
        FileLog("Line %d in %s, Could not connect. Error code = %d", member.connect, kName, hr);
    }
    if (SUCCEEDED(hr)) {
      FileLog(member.connected, member.connectedLine, kName);
      hr = CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                             RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                             EOAC_NONE);
      if (FAILED(hr))
        FileLog("Line %d in %s, Could not set proxy blanket. Error code = %d", member.blanket,
                kName, hr);
    }
    if (SUCCEEDED(hr)) {
      ScopedBstr language(L"WQL");
      ScopedBstr query(member.query);
      hr = services->ExecQuery(language.text, query.text,
                               WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                               enumerator.GetAddressOf());
      if (FAILED(hr))
        FileLog("Line %d in %s, Query for operating system name failed. Error code = %d",
                member.query_, kName, hr);
    }
    if (SUCCEEDED(hr)) {
      for (;;) {
        ComPtr<IWbemClassObject> instance;
        ULONG returned = 0;
        enumerator->Next(WBEM_INFINITE, 1, instance.GetAddressOf(), &returned);
        if (returned == 0 || !instance)
          break;
        ScopedVariant value;
        if (FAILED(instance->Get(property, 0, &value.value, nullptr, nullptr)))
          list.emplace_back();
        else
          list.push_back(AsText(&value.value));
      }
      FileLog("Line %d in %s, %s End", member.end, kName, kName);
    }
  }
  return list;
}

}  // namespace inventory
