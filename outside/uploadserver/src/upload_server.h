// The telemetry upload server on 127.0.0.1 over TLS: single uploads, chunked uploads with offsets
// and their finish, and the two public sites of the region checks, told apart by the request's
// Host. What it receives is stored in its folder; faults are injected on request.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tls_authority.h"

namespace uploadserver {

enum class FaultKind {
  kStatus,            // {"status": text} instead of the answer
  kRawReply,          // text as the whole 200 body
  kHttpStatus,        // this HTTP status with an empty JSON body
  kShiftOffset,       // start reply's "filesize" moved by `number`
  kSetOffset,         // start reply's "filesize" set to `number`
  kDropRequestBody,   // close after half of the request body
  kDropResponseBody,  // send the headers and half the body (text, else the answer), then close
  kStall,             // read the request and never answer (until the server stops)
};

struct Fault {
  FaultKind kind = FaultKind::kStatus;
  std::string pathPart;  // applies to requests whose path holds this; empty: any
  std::string text;
  int64_t number = 0;
  int count = 1;  // requests it applies to; -1: every one
  int after = 0;  // matching requests that pass untouched first
};

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::string host;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct ServerOptions {
  std::string storeFolder;
  KeyAndCertificatePem certificate;
  int uploadShift = 0;  // "uploadshift" of accepted single uploads
  // The public sites: the global one redirects to `globalSiteRedirect`, the blocked one answers.
  std::string globalSiteHost;
  std::string globalSiteRedirect;
  std::string blockedSiteHost;
};

class UploadServer {
 public:
  explicit UploadServer(ServerOptions options);
  ~UploadServer();
  UploadServer(const UploadServer&) = delete;
  UploadServer& operator=(const UploadServer&) = delete;

  // Listens on 127.0.0.1 at a free port. Throws TlsError.
  void Start();
  void Stop();
  int port() const { return port_; }

  void Inject(const Fault& fault);
  void SetUploadShift(int shift);
  std::vector<ReceivedRequest> Requests() const;
  // Blocks until `count` requests have stalled (kStall); false after the server stopped.
  bool WaitForStalls(int count);
  // The bytes of an upload that the server holds complete ("" when it has none of that name).
  std::string StoredFile(const std::string& fileName) const;

 private:
  struct Upload {
    std::string fileName;
    std::string checksum;
    int64_t size = 0;
    std::string bytes;
  };
  struct Reply {
    int httpStatus = 200;
    std::string reason = "OK";
    std::string body;
    std::vector<std::string> headers;
  };

  void AcceptLoop();
  void Serve(int socket);
  bool TakeFault(const std::string& path, Fault* fault);
  Reply Answer(const ReceivedRequest& request, const Fault* fault);
  Reply SingleUpload(const ReceivedRequest& request, const Fault* fault);
  Reply StartUpload(const ReceivedRequest& request, const Fault* fault);
  Reply Chunk(const ReceivedRequest& request);
  Reply Finish(const std::string& id);
  bool StoreFile(const std::string& fileName, const std::string& bytes);

  ServerOptions options_;
  void* context_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
  std::vector<int> openSockets_;
  std::deque<Fault> faults_;
  std::vector<ReceivedRequest> requests_;
  std::map<std::string, Upload> uploads_;  // by fileuuid
  int stalls_ = 0;
  uint64_t nextId_ = 1;
};

}  // namespace uploadserver
