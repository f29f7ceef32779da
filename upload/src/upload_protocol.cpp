// The upload of the text file: one request up to 2 MiB, else resumable 1 MiB chunks, each read
// from the file as it is sent, with its own MD5 and base64.
#include <climits>
#include <cmath>

#include "checksums.h"
#include "event_trace.h"
#include "file_status_controller.h"
#include "https_transport.h"
#include "server_choice.h"
#include "stop_control.h"

namespace telemetrylink {
namespace {

// Waited before each chunk and before the finish request, but not before the start query or the
// single upload.
constexpr DWORD kPauseBeforeRequestMs = 200;

// Throws when status is missing or is not a string. The upload methods do not catch this; it
// travels through startUpload to DoUploadJob, which reports a failed upload.
std::string StatusOf(const nlohmann::json& reply) {
  return reply.at("status").get<std::string>();
}

// The bare number 0 stands for a missing reply. The callers test this first, because StatusOf
// would throw on a number.
bool NoReply(const nlohmann::json& reply) {
  return reply.is_number() && reply == 0;
}

bool Accepted(const std::string& status) {
  return status == "OK" || status == "1";
}

// An integer written either way, 3 or 3.0; a fraction, or a number out of range, is none.
bool WholeNumber(const nlohmann::json& value, int* number) {
  if (value.is_number_integer()) {
    const int64_t whole = value.get<int64_t>();
    if (whole < INT32_MIN || whole > INT32_MAX)
      return false;
    *number = static_cast<int>(whole);
    return true;
  }
  if (!value.is_number_float())
    return false;
  const double real = value.get<double>();
  if (!std::isfinite(real) || std::floor(real) != real || real < INT32_MIN || real > INT32_MAX)
    return false;
  *number = static_cast<int>(real);
  return true;
}

// An upload identifier goes into a URL path: only plain characters, bounded.
bool PlainIdentifier(const std::string& id) {
  if (id.empty() || id.size() > 128)
    return false;
  for (char c : id) {
    // The cast matters where char is signed: bytes above 0x7F would be negative there, and
    // std::isalnum is undefined for such values.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
      return false;
  }
  return true;
}

}  // namespace

int32_t FileStatusController::UploadingTXTBySingleAPI(const std::string& textName, int64_t size,
                                                      const std::string&) {
  traceVerbose("[FileStatusController][UploadingTXTBySingleAPI] Start");
  const std::string path = folder + textName;
  const std::optional<std::string> checksum = createMD5forFile(path);
  if (!checksum) {
    traceCritical("[FileStatusController][UploadingTXTBySingleAPI] BG_UPLOAD_STATUS_MD5_ERROR");
    return BG_UPLOAD_STATUS_MD5_ERROR;
  }
  traceVerbose("[FileStatusController][UploadingTXTBySingleAPI] Create md5strTxt : %s",
               checksum->c_str());
  const std::string data = base64_FileEncode(path);
  if (data == " ") {
    traceCritical("[FileStatusController][UploadingTXTBySingleAPI] txtchunkbase64 is empty");
    return BG_UPLOAD_STATUS_BASE64_ERROR;
  }
  traceVerbose("[FileStatusController][UploadingTXTBySingleAPI] Step2. upload file : %s",
               textName.c_str());
  const nlohmann::json reply = BigData::uploadTXT(textName, size, data, *checksum, 7, geo);
  int32_t status = BG_UPLOAD_STATUS_UPLOAD_ERROR;
  int shift = 0;
  if (NoReply(reply)) {
    traceCritical("[FileStatusController][UploadingTXTBySingleAPI] Step2 uploadJson == NULL");
  } else {
    const std::string text = StatusOf(reply);
    if (Accepted(text)) {
      traceVerbose(
          "[FileStatusController][UploadingTXTBySingleAPI] Step2 "
          "uploadJson[\"status\"].get<std::string>() =  \"OK\" %s",
          reply.dump().c_str());
      status = BG_UPLOAD_STATUS_SUCCESS;
      // An accepted upload stays accepted when the reply carries no shift, so the same data is
      // never sent twice.
      const auto found = reply.find("uploadshift");
      if (found != reply.end() && WholeNumber(*found, &shift)) {
        traceVerbose(
            "[FileStatusController][UploadingTXTBySingleAPI] "
            "uploadJson[\"uploadshift\"].get<int>() = %d",
            shift);
      }
    } else if (text == "FILE_UPLOADED_FINISHED" || text == "50") {
      traceVerbose(
          "[FileStatusController][UploadingTXTBySingleAPI] "
          "uploadJson[\"status\"].get<std::string>() == \"FILE_UPLOADED_FINISHED\"");
      status = BG_UPLOAD_STATUS_SUCCESS;
    } else if (text == "3" || text == "7") {
      traceCritical(
          "[FileStatusController][UploadingTXTBySingleAPI] BG_UPLOAD_STATUS_UPLOAD_SERVER%s",
          text.c_str());
      status = text == "3" ? BG_UPLOAD_STATUS_UPLOAD_SERVERSTORAGEFULL
                           : BG_UPLOAD_STATUS_UPLOAD_SERVERBUSY;
    } else {
      traceCritical(
          "[FileStatusController][UploadingTXTBySingleAPI] BG_UPLOAD_STATUS_UPLOAD_ERROR");
      traceCritical("[FileStatusController][UploadingTXTBySingleAPI] Error status : %s",
                    text.c_str());
    }
  }
  if (status == BG_UPLOAD_STATUS_SUCCESS && shift >= 1 && shift <= 5)
    status = BG_UPLOAD_STATUS_UPLOAD_SERVERSTORAGEFULL + shift;
  traceVerbose("[FileStatusController][UploadingTXTBySingleAPI] End");
  return status;
}

int32_t FileStatusController::UploadingTXT(const std::string& textName, int64_t size,
                                           const std::string&) {
  traceVerbose("[FileStatusController][uploadingTXT] Start");
  traceVerbose("[FileStatusController][uploadingTXT] Step1 get file total size and file checksum");
  const std::string path = folder + textName;
  const std::optional<std::string> checksum = createMD5forFile(path);
  if (!checksum) {
    traceCritical("[FileStatusController][uploading] BG_UPLOAD_STATUS_MD5_ERROR");
    return BG_UPLOAD_STATUS_MD5_ERROR;
  }
  auto end = [](int32_t status) {
    traceVerbose("[FileStatusController][uploadingTXT] End");
    return status;
  };
  traceVerbose("[FileStatusController][uploadingTXT] Create CMD5 : %s filesize : %lld",
               checksum->c_str(), static_cast<long long>(size));
  traceVerbose("[FileStatusController][uploadingTXT] Create md5strTxt : %s filesize : %lld",
               checksum->c_str(), static_cast<long long>(size));
  traceVerbose("[FileStatusController][uploadingTXT] Step2. Query current file start position");
  const nlohmann::json start = BigData::uploadTXT(textName, size, "", *checksum, 4, geo);
  if (NoReply(start)) {
    traceCritical("[FileStatusController][uploadingTXT] Step2 inituploadjson == NULL");
    return end(BG_UPLOAD_STATUS_INITUPLOADFILE_ERROR);
  }
  const std::string startStatus = StatusOf(start);
  if (startStatus == "3" || startStatus == "7") {
    traceCritical("[FileStatusController][uploadingTXT] BG_UPLOAD_STATUS_UPLOAD_SERVER%s",
                  startStatus.c_str());
    return end(startStatus == "3" ? BG_UPLOAD_STATUS_UPLOAD_SERVERSTORAGEFULL
                                  : BG_UPLOAD_STATUS_UPLOAD_SERVERBUSY);
  }
  if (startStatus == "UPLOAD_FINISHED" || startStatus == "10") {
    traceVerbose(
        "[FileStatusController][uploadingTXT] inituploadjson[\"status\"].get<std::string>() == "
        "\"UPLOAD_FINISHED\"");
    return end(BG_UPLOAD_STATUS_SUCCESS);
  }
  if (!Accepted(startStatus)) {
    traceCritical("[FileStatusController][uploadingTXT] BG_UPLOAD_STATUS_INITUPLOADFILE_ERROR ");
    traceCritical("[FileStatusController][uploadingTXT] Error status : %s", startStatus.c_str());
    return end(BG_UPLOAD_STATUS_INITUPLOADFILE_ERROR);
  }
  traceVerbose(
      "[FileStatusController][uploadingTXT] Step2 inituploadjson[\"status\"].get<std::string>() "
      "=  \"OK\" %s",
      start.dump().c_str());
  const std::string fileuuid = start.at("fileuuid").get<std::string>();
  int64_t offset = start.at("filesize").get<int64_t>();
  // The server's word becomes a URL path and a file offset only once checked.
  if (!PlainIdentifier(fileuuid) || offset < 0 || offset > size) {
    traceCritical("[FileStatusController][uploadingTXT] BG_UPLOAD_STATUS_INITUPLOADFILE_ERROR ");
    traceCritical("[FileStatusController][uploadingTXT] Error status : %s", "bad start reply");
    return end(BG_UPLOAD_STATUS_INITUPLOADFILE_ERROR);
  }
  bool china = false;
  const CdnRecord record = readCdnResult();
  if (!record.expired) {
    traceCritical("%s -> Action refer to previous record [0x%x]",
                  "FileStatusController::UploadingTXT", record.code);
    china = record.code == 2 || record.code == 4 || record.code == 9;
  }
  // Each chunk is read from the file as it is sent: only the chunk in flight is held in memory,
  // whatever the file's size.
  const ScopedKernelHandle text(CreateFileW(utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                                            nullptr));
  while (offset < size) {
    if (stopRequested())
      return end(BG_UPLOAD_STATUS_UPLOADFILECHUNK_ERROR);
    traceVerbose("[FileStatusController][uploadingTXT] Step3 uploadbytes: %lld <  filesize: %lld",
                 static_cast<long long>(offset), static_cast<long long>(size));
    const int64_t length = std::min<int64_t>(size - offset, kChunkBytes);
    std::optional<EncodedChunk> chunk = encodeFileChunk(text.Get(), offset, length, kChunkBodyRoom);
    if (!chunk) {
      traceCritical("[FileStatusController][uploadingTXT] Step3 chunkbase64 is empty");
      return end(BG_UPLOAD_STATUS_BASE64_ERROR);
    }
    traceVerbose("[FileStatusController][uploadingTXT] Step3 split the file and get md5:%s",
                 chunk->checksum.c_str());
    if (!pauseUnlessStopped(kPauseBeforeRequestMs))
      return end(BG_UPLOAD_STATUS_UPLOADFILECHUNK_ERROR);
    const nlohmann::json reply =
        BigData::Upload(fileuuid, std::move(chunk->text), chunk->checksum, china);
    if (NoReply(reply)) {
      traceVerbose("[FileStatusController][uploadingTXT] uploadfilechunkjson == NULL");
      return end(BG_UPLOAD_STATUS_UPLOADFILECHUNK_ERROR);
    }
    const std::string status = StatusOf(reply);
    if (status == "3" || status == "7") {
      traceCritical("[FileStatusController][uploadingTXT] BG_UPLOAD_STATUS_UPLOAD_SERVER%s",
                    status.c_str());
      return end(status == "3" ? BG_UPLOAD_STATUS_UPLOAD_SERVERSTORAGEFULL
                               : BG_UPLOAD_STATUS_UPLOAD_SERVERBUSY);
    }
    if (!Accepted(status)) {
      traceVerbose(
          "[FileStatusController][uploadingTXT] uploadfilechunkjson[\"status\"].get<std::string>"
          "() != \"OK\" ");
      return end(BG_UPLOAD_STATUS_UPLOADFILECHUNK_ERROR);
    }
    offset += length;
  }
  traceVerbose(
      "[FileStatusController][uploadingTXT] Step 4 call finishupload: uploadbytes %lld filesize "
      "%lld",
      static_cast<long long>(offset), static_cast<long long>(size));
  if (!pauseUnlessStopped(kPauseBeforeRequestMs))
    return end(BG_UPLOAD_STATUS_FINISHUPLOAD_ERROR);
  const nlohmann::json finish = BigData::finishUpload(fileuuid, china);
  if (NoReply(finish))
    return end(BG_UPLOAD_STATUS_FINISHUPLOAD_ERROR);
  const std::string status = StatusOf(finish);
  if (status == "3" || status == "7") {
    traceCritical("[FileStatusController][uploading] BG_UPLOAD_STATUS_UPLOAD_SERVER%s",
                  status.c_str());
    return end(status == "3" ? BG_UPLOAD_STATUS_UPLOAD_SERVERSTORAGEFULL
                             : BG_UPLOAD_STATUS_UPLOAD_SERVERBUSY);
  }
  return end(Accepted(status) ? BG_UPLOAD_STATUS_SUCCESS : BG_UPLOAD_STATUS_FINISHUPLOAD_ERROR);
}

}  // namespace telemetrylink
