// Commands whose features this build of BoardDesk does not carry yet. Each answers as its own
// handler does when the feature is unavailable on a machine (a missing or unsigned library or
// program, a missing BIOS item, a host that does not answer), so the front end sees the same
// shapes it sees on boards without the feature.
#include "BoardDesk.h"

namespace {

constexpr HRESULT kHandlerFailed = 1;

}  // namespace

HRESULT BoardDesk::DoCheckBrisvelSocketServer(IZHFLibrary*, KovoValueSet*, KovoValueSet*) {
  Log(5, L"[%s] not available on this machine", L"DoCheckBrisvelSocketServer");
  return kHandlerFailed;
}

HRESULT BoardDesk::DoCheckFrameworkReady(IZHFLibrary*, KovoValueSet*, KovoValueSet*) {
  Log(5, L"[%s] not available on this machine", L"DoCheckFrameworkReady");
  return 0;
}

HRESULT BoardDesk::DoGetPowerSavingInfo(IZHFLibrary*, KovoValueSet*, KovoValueSet* response) {
  Log(5, L"[%s] not available on this machine", L"DoGetPowerSavingInfo");
  response->SetDouble("cpu_power", -1.0);
  return 0;
}

HRESULT BoardDesk::DoGetPPTLimit(IZHFLibrary*, KovoValueSet*, KovoValueSet* response) {
  Log(5, L"[%s] not available on this machine", L"DoGetPPTLimit");
  response->SetInt("ppt_limit", 0);
  return 0;
}

HRESULT BoardDesk::DoSetPPTLimit(IZHFLibrary*, KovoValueSet*, KovoValueSet*) {
  Log(5, L"[%s] not available on this machine", L"DoSetPPTLimit");
  return kHandlerFailed;  // nothing was written
}

HRESULT BoardDesk::DoSaveCpuPowerSavingSettings(IZHFLibrary*, KovoValueSet*, KovoValueSet*) {
  Log(5, L"[%s] not available on this machine", L"DoSaveCpuPowerSavingSettings");
  return kHandlerFailed;  // nothing was stored
}

HRESULT BoardDesk::DoPowerSavingPPTCtrl(IZHFLibrary*, KovoValueSet*, KovoValueSet*) {
  Log(5, L"[%s] not available on this machine", L"DoPowerSavingPPTCtrl");
  return kHandlerFailed;  // nothing was written
}

HRESULT BoardDesk::DoGetBiosPPTFlag(IZHFLibrary*, KovoValueSet*, KovoValueSet* response) {
  Log(5, L"[%s] not available on this machine", L"DoGetBiosPPTFlag");
  response->SetInt("ppt_bios_flag", 1);
  return 0;
}

HRESULT BoardDesk::DoGetCpuFlag(IZHFLibrary*, KovoValueSet*, KovoValueSet* response) {
  Log(5, L"[%s] not available on this machine", L"DoGetCpuFlag");
  response->SetInt("cpu_flag", 0);
  return 0;
}

HRESULT BoardDesk::DoGetCpuVendor(IZHFLibrary*, KovoValueSet*, KovoValueSet* response) {
  Log(5, L"[%s] not available on this machine", L"DoGetCpuVendor");
  response->SetWString("cpu_vendor", L"UNKNOWN");
  return 0;
}

HRESULT BoardDesk::DoOpenPowerOptionPage(IZHFLibrary*, KovoValueSet*, KovoValueSet*) {
  Log(5, L"[%s] not available on this machine", L"DoOpenPowerOptionPage");
  return 0;
}

HRESULT BoardDesk::DoGetActivePowerPlan(IZHFLibrary*, KovoValueSet*, KovoValueSet*) {
  Log(5, L"[%s] not available on this machine", L"DoGetActivePowerPlan");
  return 0;
}

HRESULT BoardDesk::DoSetPowerStatus(IZHFLibrary*, KovoValueSet*, KovoValueSet*) {
  Log(5, L"[%s] not available on this machine", L"DoSetPowerStatus");
  return 0;
}

HRESULT BoardDesk::DoGetHTMLSupport(IZHFLibrary*, KovoValueSet*, KovoValueSet* response) {
  Log(5, L"[%s] not available on this machine", L"DoGetHTMLSupport");
  response->SetWString("IsHTTPSupported", L"false");
  response->SetWString("DisplayName", L"");
  response->SetWString("Version", L"");
  return 0;
}
