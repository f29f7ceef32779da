#include "wmi_reads.h"

namespace usage {

bool ConnectCimv2(ComPtr<IWbemServices>* services) {
  const HRESULT security =
      CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  if (FAILED(security) && security != RPC_E_TOO_LATE) {
    OutputDebugStringW(L"Failed to initialize security. Error code");
    return false;
  }
  ComPtr<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              locator.GetVoidAddress()))) {
    OutputDebugStringW(L"Failed to create IwbemLocator object");
    return false;
  }
  ScopedBstr nameSpace(L"ROOT\\CIMV2");
  if (FAILED(locator->ConnectServer(nameSpace.text, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                    services->GetAddressOf()))) {
    OutputDebugStringW(L"Could not connect. Error code = 0x");
    return false;
  }
  if (FAILED(CoSetProxyBlanket(services->Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                               RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                               EOAC_NONE))) {
    OutputDebugStringW(L"Could not set proxy blanket. Error code = 0x");
    return false;
  }
  return true;
}

bool RunQuery(IWbemServices* services, const wchar_t* wql, IEnumWbemClassObject** rows) {
  ScopedBstr language(L"WQL");
  ScopedBstr text(wql);
  return SUCCEEDED(services->ExecQuery(language.text, text.text,
                                       WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                       nullptr, rows));
}

}  // namespace usage
