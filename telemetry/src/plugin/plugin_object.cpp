// The plug-in object: identity, interfaces and command table.
#include <cwchar>
#include <string>

#include "frame/zhf_identities.h"
#include "usage_plugin.h"
#include "win32.h"

namespace {

constexpr uint8_t kVersion[16] = {5, 0, 0, 0, 9, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

CZHFPluginSample::CZHFPluginSample(uint32_t inUserSession)
    : BaseZHFPlugin(&UsageStorePluginId, &ServiceRelayId, L"Usage Insight Plugin",
                    L"Usage Insight Description", kVersion, inUserSession) {
  RegisterCommand(L"SQLCommand", &CZHFPluginSample::DoSQLCommandFromHost);
  RegisterCommand(L"CreateTable", &CZHFPluginSample::DoCreateTable);
  RegisterCommand(L"InsertData", &CZHFPluginSample::DoInsertData);
  RegisterCommand(L"DoCallbackFunction", &CZHFPluginSample::DoCallbackFunction);
  RegisterCommand(L"GetUserInfo", &CZHFPluginSample::DoGetUserInfo);
  RegisterCommand(L"InsertBIData", &CZHFPluginSample::DoInsertBIData);
  RegisterCommand(L"CountVXLaunch", &CZHFPluginSample::DoCountVXLaunch);
}

// Uninitialize has stopped the workers, the collector and freed the libraries; a host that
// releases the object without it still gets them stopped, as freeing memory under a running
// thread would crash it. A second Uninitialize finds nothing left to stop.
CZHFPluginSample::~CZHFPluginSample() {
  Uninitialize();
}

HRESULT CZHFPluginSample::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr)
    return E_POINTER;
  *out = nullptr;
  if (riid == IID_IZHFEventHandler || riid == IID_IZHFEventHandlerEx1) {
    *out = static_cast<IZHFEventHandlerEx1*>(this);
    AddRef();
    return S_OK;
  }
  if (riid == IID_IZHFServiceMessageHandler) {
    *out = static_cast<IZHFServiceMessageHandler*>(this);
    AddRef();
    return S_OK;
  }
  return BaseZHFPlugin::QueryInterface(riid, out);
}
