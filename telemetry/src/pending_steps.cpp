// The upload call, run in its place by the schedule and filled by its own work.
#include "usage_plugin.h"

void CZHFPluginSample::UploadDB_V2() {
  Log(6, L"[UploadDB_V2] not available in this build");
}
