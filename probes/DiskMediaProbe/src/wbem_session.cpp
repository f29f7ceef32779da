#include "wbem_session.h"

#include "probes/probe_log.h"

namespace diskmedia {

bool WbemSession::InitializeCom() {
  const char* name = "IntializeCOM";
  KV_LINE_LOG_BARE(name);
  HRESULT hr = apartment_.Initialize(COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    KV_LINE_LOG(name, "failed to initialize COM library, error: %d", hr);
    return false;
  }
  hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  if (hr == RPC_E_TOO_LATE) {
    KV_LINE_LOG(name, "CoInitializeSecurity is already initialized ,retrun code: %d", hr);
  } else if (FAILED(hr)) {
    KV_LINE_LOG(name, "failed to initialize security, error: %d", hr);
    apartment_.Uninitialize();
    return false;
  }
  KV_PROBE_LOG("Initialize finished, Line %d in %s", __LINE__, name);
  return true;
}

bool WbemSession::SetupWbem() {
  const char* name = "SetupWBEM";
  KV_LINE_LOG_BARE(name);
  HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                locator_.GetVoidAddress());
  if (FAILED(hr)) {
    KV_LINE_LOG(name, "failed to create IWbemLocator object, error: %d", hr);
    Close();
    return false;
  }
  ScopedBstr nameSpace(L"ROOT\\microsoft\\windows\\storage");
  hr = locator_->ConnectServer(nameSpace.text, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                               services_.GetAddressOf());
  if (FAILED(hr)) {
    KV_LINE_LOG(name, "could not connect, error: %d", hr);
    Close();
    return false;
  }
  hr = CoSetProxyBlanket(services_.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                         RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(hr)) {
    KV_LINE_LOG(name, "could not set proxy blanket, error: %d", hr);
    Close();
    return false;
  }
  return true;
}

// The interfaces go before COM is uninitialised, since a Release after that would call into a
// library that may be unloaded.
void WbemSession::Close() {
  services_.Reset();
  locator_.Reset();
  apartment_.Uninitialize();
}

}  // namespace diskmedia
