// The per-job controller: it turns the database into the upload text file and uploads that text.
#pragma once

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

 private:
  ExportOutcome lastExport_ = ExportOutcome::kNoRows;
};

// True when the file does not exist or passes SQLite's integrity check.
bool validateDB(const std::string& dbPath);

// The text file's name for a database file name: X.db gives X.txt.
std::string uploadTextName(const std::string& dbFileName);

}  // namespace telemetrylink
