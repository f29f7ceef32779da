// "GetUserInfo": the signed-in user's region and display language, which only the user-session
// instance can see; the service instance asks it before an upload.
#include "system_calls.h"
#include "usage_plugin.h"

HRESULT CZHFPluginSample::DoGetUserInfo(IZHFLibrary*, KovoValueSet*, KovoValueSet* response) {
  Log(6, L"[DoGetUserInfo] Begin");
  std::wstring region;
  if (!usage::UserGeoIso2(&region))
    region.clear();
  Log(6, L"[DoGetUserInfo] Geo = %s", region.c_str());
  if (response != nullptr)
    response->SetWString("Geo", region);
  const std::vector<std::wstring> languages = usage::UserLanguages();
  const std::wstring language = languages.empty() ? std::wstring() : languages.front();
  Log(6, L"[DoGetUserInfo] Language = %s", language.c_str());
  if (response != nullptr)
    response->SetWString("Language", language);
  Log(6, L"[DoGetUserInfo] End");
  return S_OK;
}
