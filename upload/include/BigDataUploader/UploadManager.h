// TelemetryLinkV2.dll's whole interface: the upload job of one packed telemetry database.
#pragma once

#include <cstdint>

#include "kovo/export.h"

namespace BigDataUploader {

class KOVO_EXPORT UploadManager {
 public:
  ~UploadManager();
  UploadManager& operator=(const UploadManager& other);

  static UploadManager* GetInstance();

  // Exports dbPath to its text file beside it and uploads that text. Results: 102 uploaded (or
  // no such database), 101 nothing to upload, 107 no network, 110 server busy, 111 server
  // storage full, 112-116 uploaded with a shift of 1-5, 999 failed (the database is kept).
  int32_t DoUploadJob(const char* dbFileName, const char* dbPath, const char* geo);

  // While a stop request stands, a job in progress ends between requests (its transfer is
  // aborted within a second, its pause cut short) with 999, and new jobs return 999 at once.
  // The caller withdraws it (false) before it uploads again.
  void RequestStop(bool stop);

 private:
  UploadManager();
};

}  // namespace BigDataUploader
