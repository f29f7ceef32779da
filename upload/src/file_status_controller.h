// The per-job controller: it turns the database into the upload text file and uploads that text.
#pragma once

#include <cstdint>
#include <string>

namespace telemetrylink {

// How the last export ended, beside the name it returned: a text that could not be stored is
// told apart from a database without rows, so the caller keeps the database for another try.
enum class ExportOutcome { kWritten, kNoRows, kInvalidDatabase, kWriteFailed };

class FileStatusController {
 public:
  std::string folder;  // the database's folder with its last separator; empty for none
  std::string geo = "Unknown";

  std::string TransferDB2TXT(const std::string& dbFileName, const std::string& dbPath);
  ExportOutcome lastExport() const { return lastExport_; }

  // Upload the text file folder + textName of `size` bytes; each returns an upload status.
  int32_t UploadingTXTBySingleAPI(const std::string& textName, int64_t size,
                                  const std::string& dbPath);
  int32_t UploadingTXT(const std::string& textName, int64_t size, const std::string& dbPath);
  // One attempt of the job: export, upload, pause.
  int32_t startUpload(const std::string& dbFileName, const std::string& dbPath);

 private:
  ExportOutcome lastExport_ = ExportOutcome::kNoRows;
};

enum UploadStatus : int32_t {
  BG_UPLOAD_STATUS_SUCCESS = 2,
  BG_UPLOAD_STATUS_INITUPLOADFILE_ERROR = 3,
  BG_UPLOAD_STATUS_UPLOADFILECHUNK_ERROR = 4,
  BG_UPLOAD_STATUS_FINISHUPLOAD_ERROR = 5,
  BG_UPLOAD_STATUS_BASE64_ERROR = 6,
  BG_UPLOAD_STATUS_MD5_ERROR = 7,
  BG_UPLOAD_STATUS_CREATETXT_ERROR = 8,
  BG_UPLOAD_STATUS_NETWORK_ERROR = 9,
  BG_UPLOAD_STATUS_DB_NOT_EXIST = 11,
  BG_UPLOAD_STATUS_FAILED = 12,
  BG_UPLOAD_STATUS_UPLOAD_ERROR = 13,
  BG_UPLOAD_STATUS_UPLOAD_SERVERBUSY = 14,
  BG_UPLOAD_STATUS_UPLOAD_SERVERSTORAGEFULL = 15,
  BG_UPLOAD_STATUS_SUCCESS_SHIFT1 = 16,
  BG_UPLOAD_STATUS_SUCCESS_SHIFT5 = 20,
};

constexpr int64_t kChunkBytes = 0x100000;
constexpr int64_t kSingleUploadLimit = 0x1FFFFF;

// True when the file does not exist or passes SQLite's integrity check.
bool validateDB(const std::string& dbPath);

// The text file's name for a database file name: X.db gives X.txt.
std::string uploadTextName(const std::string& dbFileName);

}  // namespace telemetrylink
