// TelemetryLinkV2.dll: the upload job's class is its one export; the code lives in the static
// library kvtelemetrylink, linked whole.
#include "BigDataUploader/UploadManager.h"
