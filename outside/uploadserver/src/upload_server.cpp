/*
 * Serves a small upload protocol over TLS on the loopback address, one thread and one request for
 * each connection. The accept loop hands a socket to Serve, which reads the request, takes a
 * matching injected fault, records the request and lets Answer route it to a single upload or to
 * the start, chunk and finish steps. Chunks gather in memory until the finish step writes the
 * file. One mutex guards the requests, faults, uploads and open sockets, and a condition variable
 * links stalled connections, their waiters and Stop.
 */
#include "upload_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace uploadserver {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Compared before a read is appended, so the buffer can pass this by up to one 16 KiB read.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Limits the Content-Length, that is the JSON with its base64 text; the file bytes inside come to
// at most about three quarters of it.
constexpr size_t kMaxBodyBytes = 64u << 20;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be as plain char.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Gives 32 lower-case digits. Checksums are compared as strings, so a client that sends upper-case
// digits gets a mismatch.
std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

// Strict RFC 4648: the standard alphabet, "=" padding, no blanks.
bool DecodeBase64(const std::string& text, std::string* bytes) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0)
    return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 4) {
    // Four characters of 6 bits fill 24 bits, read back as up to three bytes. "TWE=" holds 19, 22
    // and 4 and one padding, which makes 0x4D6100; the bytes are 0x4D and 0x61, "Ma", and the
    // third is left out because of the padding.
    uint32_t group = 0;
    int padding = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding counts only as the third or fourth character of the last group. Elsewhere "="
      // falls through to the alphabet search, is not found and fails the text.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
        group <<= 6;
        continue;
      }
      const size_t value = kAlphabet.find(c);
      // The padding test refuses a letter after "=", as in "TQ=A".
      if (value == std::string::npos || padding != 0)
        return false;
      group = group << 6 | static_cast<uint32_t>(value);
    }
    bytes->push_back(static_cast<char>(group >> 16));
    if (padding < 2)
      bytes->push_back(static_cast<char>(group >> 8 & 0xFF));
    if (padding < 1)
      bytes->push_back(static_cast<char>(group & 0xFF));
  }
  return true;
}

// A stored name is one plain file name; anything that could leave the folder is refused.
bool SafeFileName(const std::string& name) {
  // A NUL can arrive through a JSON escape, and system calls would cut the path there. The limit
  // of 199 bytes leaves room for the ".receiving" suffix within the usual 255-byte limit for a
  // file name.
  return !name.empty() && name.size() < 200 && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

bool WriteAll(SSL* ssl, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int wrote = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (wrote <= 0)
      return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

json Status(const std::string& status) {
  return json{{"status", status}};
}

}  // namespace

UploadServer::UploadServer(ServerOptions options) : options_(std::move(options)) {}

UploadServer::~UploadServer() {
  Stop();
}

// The accept thread starts as the last step, so it finds the TLS context, listener and port
// already set. Throws TlsError when the certificate does not load or the port cannot be opened.
void UploadServer::Start() {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr)
    throw TlsError("cannot make a TLS context");
  context_ = context;
  BIO* keyBio = BIO_new_mem_buf(options_.certificate.keyPem.data(),
                                static_cast<int>(options_.certificate.keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  BIO* certificateBio =
      BIO_new_mem_buf(options_.certificate.certificatePem.data(),
                      static_cast<int>(options_.certificate.certificatePem.size()));
  X509* certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
  BIO_free(certificateBio);
  // The context takes its own references, so the local key and certificate are freed below whether
  // loading worked or not. The certificate goes in first, which lets OpenSSL refuse a key that
  // does not belong to it.
  const bool loaded = key != nullptr && certificate != nullptr &&
                      SSL_CTX_use_certificate(context, certificate) == 1 &&
                      SSL_CTX_use_PrivateKey(context, key) == 1;
  EVP_PKEY_free(key);
  X509_free(certificate);
  if (!loaded)
    throw TlsError("the server certificate or key does not load");

  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname then writes the chosen one back into
  // `address`.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw TlsError("cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  std::error_code error;
  if (!options_.storeFolder.empty())
    fs::create_directories(options_.storeFolder, error);
  acceptor_ = std::thread(&UploadServer::AcceptLoop, this);
}

// Can be called again, as the destructor does, and does nothing when the server was not started.
// It blocks until the accept thread and the connection threads have ended.
void UploadServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || listener_ < 0)
      return;
    // Set under the same lock that AcceptLoop takes to register a socket, so a connection is
    // either in the list and shut down here, or closed by the loop itself. Shutting a socket down
    // wakes a thread that is blocked reading from it.
    stopping_ = true;
    for (int socket : openSockets_)
      shutdown(socket, SHUT_RDWR);
  }
  changed_.notify_all();
  // Wakes accept4. The listener is closed after the join, so its number cannot be reused while the
  // loop still uses it.
  shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable())
    acceptor_.join();
  close(listener_);
  // After the accept thread has ended no connection is added. The threads are joined without the
  // lock, because each needs it in its own `finish`.
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (std::thread& connection : connections)
    connection.join();
  // Must follow the joins, since a connection thread that has just started still reads context_.
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
  context_ = nullptr;
}

void UploadServer::Inject(const Fault& fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(fault);
}

void UploadServer::SetUploadShift(int shift) {
  std::lock_guard lock(mutex_);
  options_.uploadShift = shift;
}

std::vector<ReceivedRequest> UploadServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Waits until `count` requests in total have stalled; the count does not go down when a stalled
// connection ends. Returns false if the server stops before that.
bool UploadServer::WaitForStalls(int count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || stalls_ >= count; });
  return stalls_ >= count;
}

// A refused name, a missing file and an empty file all give an empty string; StartUpload relies on
// this to mean "nothing stored".
std::string UploadServer::StoredFile(const std::string& fileName) const {
  if (!SafeFileName(fileName))
    return {};
  std::ifstream in(fs::path(options_.storeFolder) / fileName, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void UploadServer::AcceptLoop() {
  for (;;) {
    // Waits without the lock, so open connections can go on working; the lock is taken once there
    // is a result to handle.
    const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (socket >= 0)
        close(socket);
      return;
    }
    if (socket < 0)
      continue;
    openSockets_.push_back(socket);
    // Threads of finished connections stay in this list until Stop joins them.
    connections_.emplace_back(&UploadServer::Serve, this, socket);
  }
}

// The first fault that fits the path decides; an empty path part fits any path. While its `after`
// is above zero it is counted down and the request goes through without a fault, and later faults
// are not tried. A `count` above zero is the number of uses left, and zero means no limit. With
// after 2 and count 1, the first two fitting requests pass, the third gets the fault, and the
// fault is then gone.
bool UploadServer::TakeFault(const std::string& path, Fault* fault) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->pathPart.empty() && path.find(it->pathPart) == std::string::npos)
      continue;
    if (it->after > 0) {
      --it->after;
      return false;
    }
    *fault = *it;
    if (it->count > 0 && --it->count == 0)
      faults_.erase(it);
    return true;
  }
  return false;
}

void UploadServer::Serve(int socket) {
  // A client that goes away while this thread writes must not end the process: SIGPIPE stays
  // blocked on the connection's own thread, which never unblocks it.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(static_cast<SSL_CTX*>(context_)));
  // Each way out of Serve goes through here. The socket leaves the list before it is closed, under
  // the lock, so Stop cannot shut down a number that has been reused for another connection. It
  // takes mutex_, so the caller must not hold it.
  auto finish = [&] {
    std::lock_guard lock(mutex_);
    openSockets_.erase(std::remove(openSockets_.begin(), openSockets_.end(), socket),
                       openSockets_.end());
    ssl.reset();
    close(socket);
  };
  if (!ssl || SSL_set_fd(ssl.get(), socket) != 1 || SSL_accept(ssl.get()) != 1) {
    ERR_clear_error();
    finish();
    return;
  }
  // Request line and headers.
  std::string data;
  char buffer[16 * 1024];
  size_t headerEnd = std::string::npos;
  // One read may bring the headers and the start of the body together; what lies beyond the blank
  // line is picked up again below.
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const int got = SSL_read(ssl.get(), buffer, sizeof(buffer));
    if (got <= 0 || data.size() > kMaxHeaderBytes) {
      finish();
      return;
    }
    data.append(buffer, static_cast<size_t>(got));
  }
  ReceivedRequest request;
  std::istringstream head(data.substr(0, headerEnd));
  std::string line;
  std::getline(head, line);
  std::istringstream requestLine(line);
  // Splitting at blanks drops the HTTP version and the closing CR. "POST /api/FS/upload HTTP/1.1"
  // gives the method POST and the path /api/FS/upload.
  requestLine >> request.method >> request.path;
  size_t contentLength = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::string value = line.substr(colon + 1);
    // For a value of nothing but blanks the search gives npos, and the erase then clears it.
    value.erase(0, value.find_first_not_of(" \t"));
    // Names are kept in lower case for the lookups below; of a repeated header the last value
    // stays.
    request.headers[Lower(line.substr(0, colon))] = value;
  }
  // Without this header, or with one that is not a number, the length is 0 and no more body is
  // read.
  if (request.headers.count("content-length") != 0)
    contentLength = std::strtoull(request.headers["content-length"].c_str(), nullptr, 10);
  // "Example.test:443" becomes "example.test", ready to be compared with the site names in Answer.
  request.host = Lower(request.headers["host"].substr(0, request.headers["host"].find(':')));
  // Checked before a fault is taken, so a request that is too large does not use one up.
  if (contentLength > kMaxBodyBytes) {
    finish();
    return;
  }
  Fault fault;
  const bool faulty = TakeFault(request.path, &fault);
  request.body = data.substr(headerEnd + 4);
  // Half of the announced length for a dropped request, otherwise npos, which never stops the loop
  // early. With a length of 1000, reading ends once 500 bytes or more are there.
  const size_t dropAt =
      faulty && fault.kind == FaultKind::kDropRequestBody ? contentLength / 2 : std::string::npos;
  while (request.body.size() < contentLength && request.body.size() < dropAt) {
    const int got = SSL_read(ssl.get(), buffer, sizeof(buffer));
    if (got <= 0) {
      finish();
      return;
    }
    request.body.append(buffer, static_cast<size_t>(got));
  }
  {
    // Recorded before the faults below act, so Requests also shows dropped and stalled requests. A
    // dropped one has just the part of the body that was received.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  if (dropAt != std::string::npos) {
    // A reset, not an orderly close: the client is still sending.
    linger reset{1, 0};
    // Lingering switched on with a time of zero makes close discard unsent data and reset the
    // connection.
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    finish();
    return;
  }
  // Cuts off bytes beyond the announced length; the connection serves one request, so they are not
  // read as a second one.
  request.body.resize(std::min(request.body.size(), contentLength));
  if (faulty && fault.kind == FaultKind::kStall) {
    std::unique_lock lock(mutex_);
    ++stalls_;
    // Wakes WaitForStalls, which shares this condition variable with the wait below; that wait
    // ends when Stop sets stopping_.
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopping_; });
    // `finish` locks the same mutex, so keeping it here would deadlock.
    lock.unlock();
    finish();
    return;
  }
  Reply reply;
  try {
    // The handlers let JSON errors escape: a body that does not parse, a missing field or one of
    // the wrong type ends as the 400 reply below.
    reply = Answer(request, faulty ? &fault : nullptr);
  } catch (const std::exception&) {
    reply = {400, "Bad Request", Status("BAD_REQUEST").dump(), {}};
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.httpStatus) + " " + reply.reason + "\r\n";
  out += "Content-Type: application/json\r\n";
  for (const std::string& header : reply.headers)
    out += header + "\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
  // Answer has already run, so an upload is stored or a chunk is counted even though the client
  // sees a broken reply. The header promises the full length and half is sent: of 100 bytes, 50. A
  // fault text replaces the whole reply with a 200 that carries it.
  if (faulty && fault.kind == FaultKind::kDropResponseBody) {
    if (!fault.text.empty()) {
      reply.body = fault.text;
      out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
    }
    // Closed without TLS's close notice: what was sent still arrives, the rest never does.
    WriteAll(ssl.get(), out + reply.body.substr(0, reply.body.size() / 2));
    finish();
    return;
  }
  WriteAll(ssl.get(), out + reply.body);
  // Sends TLS's close notice, which tells the client that the reply ended on purpose, and does not
  // wait for the client's own.
  SSL_shutdown(ssl.get());
  finish();
}

// Three fault kinds reply at once, without touching uploads or files. The rest falls through to
// the normal routes, where the two offset kinds matter to StartUpload alone; on another route they
// are used up without effect. The two special hosts are tested before the paths, so they answer
// the same for any path and method.
UploadServer::Reply UploadServer::Answer(const ReceivedRequest& request, const Fault* fault) {
  if (fault != nullptr) {
    switch (fault->kind) {
      case FaultKind::kStatus:
        return {200, "OK", Status(fault->text).dump(), {}};
      case FaultKind::kRawReply:
        return {200, "OK", fault->text, {}};
      case FaultKind::kHttpStatus:
        return {static_cast<int>(fault->number), "Fault", "{}", {}};
      default:
        break;
    }
  }
  if (!options_.globalSiteHost.empty() && request.host == Lower(options_.globalSiteHost))
    return {302, "Moved Temporarily", "", {"Location: " + options_.globalSiteRedirect}};
  if (!options_.blockedSiteHost.empty() && request.host == Lower(options_.blockedSiteHost))
    return {200, "OK", "<html></html>", {}};
  const std::string& path = request.path;
  if (request.method == "POST" && (path == "/api/FS/V2/upload" || path == "/api/FS/upload"))
    return SingleUpload(request, fault);
  if (request.method == "POST" &&
      (path == "/api/FS/V2/inituploadfile" || path == "/api/FS/inituploadfile"))
    return StartUpload(request, fault);
  if (request.method == "POST" &&
      (path == "/api/FS/V2/uploadfilechunk" || path == "/api/FS/uploadfilechunk"))
    return Chunk(request);
  // What follows the prefix is the upload's id: "/api/FS/finishupload/1ab" asks for "1ab".
  for (const char* prefix : {"/api/FS/V2/finishupload/", "/api/FS/finishupload/"}) {
    if (request.method == "GET" && path.rfind(prefix, 0) == 0)
      return Finish(path.substr(std::string(prefix).size()));
  }
  return {404, "Not Found", Status("NOT_FOUND").dump(), {}};
}

// Returns false for a refused name and also for a failed write or rename; the callers answer
// BAD_FILENAME in each case.
bool UploadServer::StoreFile(const std::string& fileName, const std::string& bytes) {
  if (!SafeFileName(fileName))
    return false;
  const fs::path target = fs::path(options_.storeFolder) / fileName;
  const fs::path partial = target.string() + ".receiving";
  {
    // The block closes the file before the rename, so the final name appears when the bytes have
    // been handed over.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
      return false;
  }
  std::error_code error;
  fs::rename(partial, target, error);
  return !error;
}

UploadServer::Reply UploadServer::SingleUpload(const ReceivedRequest& request, const Fault*) {
  const json body = json::parse(request.body);
  std::string bytes;
  // Without a "filechunk" the file is empty, and is accepted if the checksum is that of no bytes
  // and the size is 0.
  const std::string data =
      body.contains("filechunk") ? body.at("filechunk").get<std::string>() : "";
  if (!DecodeBase64(data, &bytes) || Md5Hex(bytes) != body.at("checksum").get<std::string>() ||
      static_cast<int64_t>(bytes.size()) != body.at("filesize").get<int64_t>())
    return {200, "OK", Status("CHECKSUM_MISMATCH").dump(), {}};
  if (!StoreFile(body.at("filename").get<std::string>(), bytes))
    return {200, "OK", Status("BAD_FILENAME").dump(), {}};
  // Guards the shift, which SetUploadShift can change meanwhile; taken after the file is written,
  // so the disk work does not hold up other connections.
  std::lock_guard lock(mutex_);
  return {200, "OK", json{{"status", "OK"}, {"uploadshift", options_.uploadShift}}.dump(), {}};
}

UploadServer::Reply UploadServer::StartUpload(const ReceivedRequest& request, const Fault* fault) {
  const json body = json::parse(request.body);
  Upload upload;
  upload.fileName = body.at("filename").get<std::string>();
  upload.checksum = body.at("checksum").get<std::string>();
  upload.size = body.at("filesize").get<int64_t>();
  if (!SafeFileName(upload.fileName) || upload.size <= 0)
    return {200, "OK", Status("BAD_REQUEST").dump(), {}};
  // Reading and hashing the stored file happens before the lock is taken. A file already there
  // with the same checksum needs no upload, and the client is told it is finished.
  const std::string stored = StoredFile(upload.fileName);
  if (!stored.empty() && Md5Hex(stored) == upload.checksum)
    return {200, "OK", Status("UPLOAD_FINISHED").dump(), {}};
  std::lock_guard lock(mutex_);
  // The same file started again resumes where the server stands.
  std::string id;
  // Name, checksum and size must all agree; a changed file under the same name gets an upload of
  // its own.
  for (const auto& [key, known] : uploads_) {
    if (known.fileName == upload.fileName && known.checksum == upload.checksum &&
        known.size == upload.size)
      id = key;
  }
  if (id.empty()) {
    unsigned char random[8];
    RAND_bytes(random, sizeof(random));
    std::ostringstream text;
    // The counter in hex, then 16 random hex digits. As the random part has a fixed length,
    // different counters give different ids whatever the random bytes are.
    text << std::hex << nextId_++;
    for (unsigned char c : random)
      text << static_cast<int>(c >> 4) << static_cast<int>(c & 15);
    id = text.str();
    uploads_[id] = upload;
  }
  // Sent back as "filesize", but it is the number of bytes already held, from which the client
  // goes on. With 4096 held, a shift of -1024 reports 3072 and a set-offset of 100 reports 100;
  // the held bytes do not change.
  int64_t offset = static_cast<int64_t>(uploads_[id].bytes.size());
  if (fault != nullptr && fault->kind == FaultKind::kShiftOffset)
    offset += fault->number;
  if (fault != nullptr && fault->kind == FaultKind::kSetOffset)
    offset = fault->number;
  return {200, "OK", json{{"status", "OK"}, {"fileuuid", id}, {"filesize", offset}}.dump(), {}};
}

// The checksum here covers this chunk alone; the one for the whole file is tested in Finish. No
// offset is read from the request: bytes are appended as they arrive, so a client has to send its
// chunks in order, one after the other. After a lost reply, starting the same upload again tells
// it how many bytes are held.
UploadServer::Reply UploadServer::Chunk(const ReceivedRequest& request) {
  const json body = json::parse(request.body);
  std::string bytes;
  if (!DecodeBase64(body.at("filechunk").get<std::string>(), &bytes) ||
      Md5Hex(bytes) != body.at("checksum").get<std::string>())
    return {200, "OK", Status("CHECKSUM_MISMATCH").dump(), {}};
  std::lock_guard lock(mutex_);
  const auto it = uploads_.find(body.at("fileuuid").get<std::string>());
  if (it == uploads_.end())
    return {200, "OK", Status("UNKNOWN_FILE").dump(), {}};
  // With a size of 1000 and 800 bytes held, a chunk of 300 would make 1100 and is refused whole;
  // the 800 stay as they were.
  if (static_cast<int64_t>(it->second.bytes.size() + bytes.size()) > it->second.size)
    return {200, "OK", Status("TOO_LARGE").dump(), {}};
  it->second.bytes += bytes;
  return {200, "OK", Status("OK").dump(), {}};
}

UploadServer::Reply UploadServer::Finish(const std::string& id) {
  Upload upload;
  {
    std::lock_guard lock(mutex_);
    const auto it = uploads_.find(id);
    if (it == uploads_.end())
      return {200, "OK", Status("UNKNOWN_FILE").dump(), {}};
    // An incomplete upload stays in the map, so missing chunks can still be sent under the same
    // id.
    if (static_cast<int64_t>(it->second.bytes.size()) != it->second.size ||
        Md5Hex(it->second.bytes) != it->second.checksum)
      return {200, "OK", Status("INCOMPLETE").dump(), {}};
    // Copied out and erased under the lock, then written to disk without it. A second finish for
    // the id finds nothing and gets UNKNOWN_FILE, and after a failed store the client has to start
    // anew.
    upload = it->second;
    uploads_.erase(it);
  }
  if (!StoreFile(upload.fileName, upload.bytes))
    return {200, "OK", Status("BAD_FILENAME").dump(), {}};
  return {200, "OK", Status("OK").dump(), {}};
}

}  // namespace uploadserver
