// Steps whose work belongs to the packaging and the upload call: the schedule already runs them
// in their places.
#include "usage_plugin.h"

void CZHFPluginSample::PackageDBtoUploadFolder() {
  Log(6, L"[PackageDBtoUploadFolder] not available in this build");
}

void CZHFPluginSample::UploadDB_V2() {
  Log(6, L"[UploadDB_V2] not available in this build");
}
