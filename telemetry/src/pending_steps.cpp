// Commands and Start steps whose work belongs to the database, the counters, the schedule and the
// upload. The commands answer through the table already and refuse until their work is there.
#include "usage_plugin.h"

namespace {

HRESULT NotYetAvailable(BaseZHFPlugin& plugin, const wchar_t* command) {
  plugin.Log(4, L"[%s] not available in this build", command);
  return E_FAIL;
}

}  // namespace

HRESULT CZHFPluginSample::DoInsertBIData(IZHFLibrary*, KovoValueSet*, KovoValueSet*) {
  return NotYetAvailable(*this, L"DoInsertBIData");
}

HRESULT CZHFPluginSample::DoCountVXLaunch(IZHFLibrary*, KovoValueSet*, KovoValueSet*) {
  return NotYetAvailable(*this, L"CountVXLaunch");
}

void CZHFPluginSample::UpdateRegistryTime() {}
void CZHFPluginSample::UpdateRegistryUploadServer() {}

bool CZHFPluginSample::BI_Init() {
  return false;
}
