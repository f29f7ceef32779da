#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>

#include "BigDataUploader/UploadManager.h"
#include "event_trace.h"
#include "file_status_controller.h"
#include "https_transport.h"
#include "stop_control.h"

namespace telemetrylink {
namespace {

// Several statuses share a result: 0, 1 and 8 give 101, and 2 and 11 give 102, so a result cannot
// be turned back into its status.
const std::map<int32_t, int32_t>& uploadStatusResult() {
  static const std::map<int32_t, int32_t> results = {
      {0, 101},  {1, 101},  {2, 102},  {3, 103},  {4, 105},  {5, 106},  {6, 104},
      {7, 100},  {8, 101},  {9, 107},  {10, 999}, {11, 102}, {12, 999}, {13, 105},
      {14, 110}, {15, 111}, {16, 112}, {17, 113}, {18, 114}, {19, 115}, {20, 116},
  };
  return results;
}

// A status outside the table gives 999, the same result as 10 and 12, so a new status needs its
// own row to be told apart.
int32_t ResultOf(int32_t status) {
  const auto it = uploadStatusResult().find(status);
  return it == uploadStatusResult().end() ? 999 : it->second;
}

// The size of the text file; -1 when it cannot be opened.
int64_t TextFileSize(const std::string& path) {
  const ScopedKernelHandle file(CreateFileW(utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                            nullptr));
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.Get(), &size))
    return -1;
  return size.QuadPart;
}

// The path goes to a console or a file only: a closed pipe must not end the host's process.
void PrintPath(const std::string& path) {
  const DWORD type = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE));
  if (type != FILE_TYPE_CHAR && type != FILE_TYPE_DISK)
    return;
  std::fprintf(stdout, "%s\n", path.c_str());
  std::fflush(stdout);
}

int64_t NowMilliseconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // FILETIME counts 100 ns ticks since 1601 in two 32-bit halves. The high half is widened before
  // the shift, or its bits would be lost. Dividing by 10,000 gives milliseconds, and the
  // subtraction moves the origin to 1970: 116,444,736,000,000,000 ticks become 0.
  const uint64_t ticks = static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10'000) - 11'644'473'600'000;
}

}  // namespace

int32_t FileStatusController::startUpload(const std::string& dbFileName,
                                          const std::string& dbPath) {
  traceVerbose("checkNewtWork");
  DWORD flags = 0;
  if (!InternetGetConnectedState(&flags, 0)) {
    traceVerbose("[FileStatusController][startUpload] BG_UPLOAD_STATUS_NETWORK_ERROR");
    return BG_UPLOAD_STATUS_NETWORK_ERROR;
  }
  if (!fileExists(dbPath)) {
    traceVerbose("[FileStatusController][StartUpload] Step0 %s not exist ", dbPath.c_str());
    return BG_UPLOAD_STATUS_DB_NOT_EXIST;
  }
  const std::string textName = TransferDB2TXT(dbFileName, dbPath);
  // Tested before the name and size, so a failed write is reported as BG_UPLOAD_STATUS_FAILED and
  // not as BG_UPLOAD_STATUS_CREATETXT_ERROR.
  if (lastExport() == ExportOutcome::kWriteFailed) {
    // The rows are still only in the database: it must stay for the next pass.
    traceCritical("[FileStatusController][StartUpload] Create txt failed.");
    return BG_UPLOAD_STATUS_FAILED;
  }
  // An empty name must not reach TextFileSize, which would then try to open the folder itself. An
  // empty text file has size 0 and is refused below as well.
  const int64_t size = textName.empty() ? -1 : TextFileSize(folder + textName);
  if (size <= 0) {
    traceVerbose("[FileStatusController][StartUpload] Create txt failed.");
    return BG_UPLOAD_STATUS_CREATETXT_ERROR;
  }
  // A file of exactly kSingleUploadLimit bytes still goes out in one request; one byte more takes
  // the chunked path.
  int32_t status = size > kSingleUploadLimit ? UploadingTXT(textName, size, dbPath)
                                             : UploadingTXTBySingleAPI(textName, size, dbPath);
  traceCritical("[FileStatusController][startUpload] file: %s upload status: %d", textName.c_str(),
                status);
  // A database reported missing at this stage counts as success. Statuses from
  // BG_UPLOAD_STATUS_UPLOAD_SERVERBUSY to BG_UPLOAD_STATUS_SUCCESS_SHIFT5 pass unchanged and the
  // rest become BG_UPLOAD_STATUS_FAILED, so their detail survives only in the trace line above.
  if (status == BG_UPLOAD_STATUS_SUCCESS || status == BG_UPLOAD_STATUS_DB_NOT_EXIST)
    status = BG_UPLOAD_STATUS_SUCCESS;
  else if (status < BG_UPLOAD_STATUS_UPLOAD_SERVERBUSY || status > BG_UPLOAD_STATUS_SUCCESS_SHIFT5)
    status = BG_UPLOAD_STATUS_FAILED;
  std::srand(static_cast<unsigned>(NowMilliseconds()));
  // Gives 2000 to 2999 ms. The result of the wait is ignored, so a stop during it does not change
  // the status.
  const int delay = std::rand() % 1000 + 2000;
  traceVerbose("[FileStatusController][startUpload] Delay(ms): %d", delay);
  pauseUnlessStopped(static_cast<DWORD>(delay));
  traceVerbose("[FileStatusController][startUpload] Return ...");
  return status;
}

}  // namespace telemetrylink

namespace BigDataUploader {

UploadManager::UploadManager() = default;
UploadManager::~UploadManager() = default;
UploadManager& UploadManager::operator=(const UploadManager&) {
  return *this;
}

// The instance is built on the first call and owned by the function, so callers must not delete
// it.
UploadManager* UploadManager::GetInstance() {
  static UploadManager instance;
  return &instance;
}

void UploadManager::RequestStop(bool stop) {
  telemetrylink::setStopRequested(stop);
}

int32_t UploadManager::DoUploadJob(const char* dbFileName, const char* dbPath, const char* geo) {
  using namespace telemetrylink;
  try {
    traceVerbose("UploadManager - DoUploadJob");
    FileStatusController controller;
    if (stopRequested())
      return ResultOf(BG_UPLOAD_STATUS_FAILED);
    const std::string path = dbPath;
    if (!fileExists(path)) {
      traceVerbose("[UploadManager][DoUploadJob] dbPath: [%s] not exist ", path.c_str());
      return ResultOf(BG_UPLOAD_STATUS_DB_NOT_EXIST);
    }
    PrintPath(path);
    const size_t separator = path.find_last_of("/\\");
    // The separator is kept so that folder + textName is a complete path: C:\a\b.db gives C:\a\. A
    // bare file name gives an empty folder.
    controller.folder = separator == std::string::npos ? "" : path.substr(0, separator + 1);
    controller.geo = geo;
    const int32_t status = controller.startUpload(dbFileName, path);
    traceVerbose("[UploadManager][DoUploadJob] uploadStatus = %d", status);
    return ResultOf(status);
  } catch (const std::exception& e) {
    // Passing a null pointer to %s is undefined, so a null or empty what() is replaced by a fixed
    // text.
    traceCritical("[UploadManager][DoUploadJob]Error: %s",
                  e.what() != nullptr && *e.what() != 0 ? e.what() : "Unknown exception");
  } catch (...) {
    traceCritical("[UploadManager][DoUploadJob]Error: %s", "Unknown exception");
  }
  // Reached from the two handlers only, since the try block returns on each of its paths.
  return ResultOf(BG_UPLOAD_STATUS_FAILED);
}

}  // namespace BigDataUploader
