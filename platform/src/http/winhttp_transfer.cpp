// One exchange of a request on libcurl. The whole exchange runs inside WinHttpSendRequest; what
// went wrong after the request had left is kept for WinHttpReceiveResponse and the body reads,
// so each call fails where WinHTTP's own would.
#include <curl/curl.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>

#include "machine_network.h"
#include "win32/sync.h"
#include "winhttp_objects.h"

namespace plat::http {
namespace {

// A reply larger than this is refused rather than held in memory.
constexpr size_t kMaxBodyBytes = 256u << 20;

// libcurl's global set-up has to come before the first easy handle and must not run twice at once;
// call_once makes threads that arrive together wait for the one that does it.
void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns the easy handle for one exchange, so each early return of PerformExchange releases it. The
// handle is null when libcurl could not create one, which the user must check.
struct CurlEasy {
  CURL* handle = curl_easy_init();
  ~CurlEasy() {
    if (handle != nullptr)
      curl_easy_cleanup(handle);
  }
};

struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
  void Add(const std::string& line) {
    // curl_slist_append copies the line and returns null on failure, leaving the old list intact.
    // Assigning only a non-null result keeps the earlier lines reachable for the destructor.
    if (curl_slist* grown = curl_slist_append(list, line.c_str()))
      list = grown;
  }
};

// A peer that closes the connection while TLS writes to it raises SIGPIPE, which would end the
// process. It is blocked on this thread for the exchange, and one that arrived meanwhile is
// taken before the mask is restored.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before the exchange belongs to somebody else. It is noted here so
    // that the destructor leaves it pending instead of swallowing it.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      const timespec none{0, 0};
      // The zero time-out makes sigtimedwait a poll: it takes a pending SIGPIPE or fails at once,
      // which ends the loop. This has to come before the old mask returns, or the signal would be
      // delivered then.
      while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool wasPending_ = false;
};

// Why a callback stopped the transfer. libcurl itself reports just that a callback aborted or a
// write failed, so the reason is carried here for ErrorOf.
enum class Abort { kNone, kTimeout, kCancelled, kTooLarge };

// What the callbacks see of the exchange. Waits are measured on the machine clock
// (GetTickCount64), so a moved clock ends a stalled exchange without waiting in real time.
struct Exchange {
  Request* request = nullptr;
  CURL* curl = nullptr;
  Response response;
  // True from a status line to the blank line that closes its header block.
  bool inHeaders = false;
  // Set once the header block of a response with status 200 or higher is complete; decides whether
  // a later failure belongs to the body.
  bool headersDone = false;
  bool anyResponseByte = false;
  curl_off_t uploaded = 0;
  curl_off_t downloaded = 0;
  curl_off_t uploadTotal = 0;
  ULONGLONG startedAt = 0;
  ULONGLONG lastActivity = 0;
  bool connected = false;
  Abort abort = Abort::kNone;
};

// Closing the session or connection handle ends the request too, since the flags of all three
// objects are checked.
bool Cancelled(const Request& request) {
  return request.closed || request.connection->closed || request.connection->session->closed;
}

// A limit of 0 never expires. The test now >= since keeps the unsigned subtraction from wrapping
// when the clock was set back. With since 1000 and limit 30000 the wait expires at 31000, not at
// 30999.
bool Expired(ULONGLONG since, uint32_t limit, ULONGLONG now) {
  return limit != 0 && now >= since && now - since >= limit;
}

// libcurl calls this repeatedly during the transfer, also while no data moves, which makes it the
// place for cancelling and time-outs. A non-zero return makes curl_easy_perform fail.
int OnProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  Exchange& exchange = *static_cast<Exchange*>(context);
  const ULONGLONG now = GetTickCount64();
  if (Cancelled(*exchange.request)) {
    exchange.abort = Abort::kCancelled;
    return 1;
  }
  if (!exchange.connected) {
    curl_off_t at = 0;
    const CURLINFO info =
        exchange.request->secure ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T;
    // The time stays 0 until the step is finished. For a secure request that step is the TLS
    // handshake, so the handshake counts against the connection limit; the send or receive wait
    // starts afresh from here.
    if (curl_easy_getinfo(exchange.curl, info, &at) == CURLE_OK && at > 0) {
      exchange.connected = true;
      exchange.lastActivity = now;
    }
  }
  // Any change in the byte counts restarts the wait, so the send and receive limits measure a
  // stall and not the length of the whole transfer.
  if (uploaded != exchange.uploaded || downloaded != exchange.downloaded) {
    exchange.uploaded = uploaded;
    exchange.downloaded = downloaded;
    exchange.lastActivity = now;
  }
  const Timeouts& limits = exchange.request->timeouts;
  bool expired = false;
  if (!exchange.connected) {
    // Resolving and connecting share one limit counted from the start: 5000 and 10000 allow 15000
    // ms for both together. If either is 0 the sum is unlimited, which is the case with the
    // defaults of Timeouts.
    const uint32_t limit =
        limits.resolve == 0 || limits.connect == 0 ? 0 : limits.resolve + limits.connect;
    expired = Expired(exchange.startedAt, limit, now);
  } else if (exchange.uploaded < exchange.uploadTotal) {
    // The send limit holds while part of the body is still to go out; after that, or with no body,
    // the wait is for the server and the receive limit applies.
    expired = Expired(exchange.lastActivity, limits.send, now);
  } else {
    expired = Expired(exchange.lastActivity, limits.receive, now);
  }
  if (expired) {
    exchange.abort = Abort::kTimeout;
    return 1;
  }
  return 0;
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  return text;
}

void ParseStatusLine(const std::string& line, Response* response) {
  const size_t first = line.find(' ');
  response->version = line.substr(0, first);
  if (first == std::string::npos)
    return;
  const size_t second = line.find(' ', first + 1);
  // For "HTTP/1.1 302 Moved Temporarily" the blanks are at 8 and 12, so the code is the 3
  // characters from 9 and the text starts at 13. Without a second blank, as in "HTTP/1.1 200", the
  // count runs past the end and substr takes the rest.
  const std::string code = line.substr(first + 1, second - first - 1);
  response->statusCode = 0;
  for (char c : code) {
    if (!std::isdigit(static_cast<unsigned char>(c)))
      break;
    response->statusCode = response->statusCode * 10 + (c - '0');
  }
  response->statusText = second == std::string::npos ? "" : line.substr(second + 1);
}

size_t OnHeader(char* data, size_t size, size_t count, void* context) {
  Exchange& exchange = *static_cast<Exchange*>(context);
  // The data has no terminating NUL, so the string is built from the length. libcurl delivers one
  // complete header line per call and takes any return value other than its size as a failure.
  const std::string line(data, size * count);
  exchange.anyResponseByte = true;
  exchange.lastActivity = GetTickCount64();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after an interim 100 or a redirect) replaces the one before.
    exchange.response = Response{};
    exchange.inHeaders = true;
    exchange.headersDone = false;
    ParseStatusLine(Trim(line), &exchange.response);
  }
  // Trailer fields that follow a chunked body arrive through this callback too; they are accepted
  // but kept out of the header block.
  if (!exchange.inHeaders)
    return size * count;
  // Each line is stored with exactly one CR LF, even if the server sent a bare LF, because
  // FindHeader splits the block at CR LF.
  exchange.response.rawHeaders += Trim(line) + "\r\n";
  if (Trim(line).empty()) {
    exchange.inHeaders = false;
    // An interim 1xx block does not count as the reply, so a break after it is not taken for a
    // body that ended early.
    exchange.headersDone = exchange.response.statusCode >= 200;
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* context) {
  Exchange& exchange = *static_cast<Exchange*>(context);
  const size_t bytes = size * count;
  exchange.anyResponseByte = true;
  // Tested before the insert, so the body never exceeds the limit. Returning 0 for a non-empty
  // piece makes libcurl stop with a write error, which ErrorOf replaces by the reason set here.
  if (exchange.response.body.size() + bytes > kMaxBodyBytes) {
    exchange.abort = Abort::kTooLarge;
    return 0;
  }
  exchange.response.body.insert(exchange.response.body.end(), data, data + bytes);
  return bytes;
}

// The certificate check's own verdict names what a caller can act on: the authority, the host
// name or the dates. libcurl reports all three as one failed verification; its TLS library's
// verify result tells them apart. libcurl checks the host name itself, once the chain is good,
// and marks a name that fails it as an unspecified verify error.
DWORD CertificateErrorOf(long verifyResult) {
  switch (verifyResult) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return ERROR_WINHTTP_SECURE_CERT_CN_INVALID;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return ERROR_WINHTTP_SECURE_INVALID_CA;
    default:
      return ERROR_WINHTTP_SECURE_FAILURE;
  }
}

bool IsSecureError(DWORD error) {
  return error == ERROR_WINHTTP_SECURE_FAILURE || error == ERROR_WINHTTP_SECURE_CERT_CN_INVALID ||
         error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID ||
         error == ERROR_WINHTTP_SECURE_INVALID_CA;
}

DWORD ErrorOf(CURLcode code, Abort abort, long verifyResult) {
  switch (abort) {
    case Abort::kTimeout:
      return ERROR_WINHTTP_TIMEOUT;
    case Abort::kCancelled:
      return ERROR_WINHTTP_OPERATION_CANCELLED;
    case Abort::kTooLarge:
      return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case Abort::kNone:
      break;
  }
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_WINHTTP_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
      return CertificateErrorOf(verifyResult);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return ERROR_WINHTTP_SECURE_FAILURE;
    case CURLE_URL_MALFORMAT:
      return ERROR_WINHTTP_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_WINHTTP_REDIRECT_FAILED;
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    default:
      return ERROR_WINHTTP_CONNECTION_ERROR;
  }
}

bool IsIpLiteral(const std::string& host) {
  if (!host.empty() && host[0] == '[')
    return true;
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](unsigned char c) { return std::isdigit(c) || c == '.'; });
}

std::string UrlOf(const Request& request) {
  std::string host = request.connection->server;
  // A bare IPv6 address needs its brackets in a URL.
  if (host.find(':') != std::string::npos && host[0] != '[')
    host = "[" + host + "]";
  std::string url = (request.secure ? "https://" : "http://") + host;
  if (request.connection->port != 0)
    url += ":" + std::to_string(request.connection->port);
  url += request.path.empty() || request.path[0] != '/' ? "/" + request.path : request.path;
  return url;
}

void SetConnectTo(CURL* curl, CurlList* connectTo) {
  for (const HostsEntry& entry : MachineHostsTable()) {
    const std::string namePort = entry.namePort == 0 ? "" : std::to_string(entry.namePort);
    const std::string addressPort = entry.addressPort == 0 ? "" : std::to_string(entry.addressPort);
    connectTo->Add(entry.name + ":" + namePort + ":" + entry.address + ":" + addressPort);
  }
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo->list);
}

void SetProxy(CURL* curl, const Session& session) {
  std::string server;
  std::string bypass;
  // Other access types match neither branch and leave both strings empty, which gives a direct
  // connection.
  if (session.accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    server = session.proxy;
    bypass = session.bypass;
  } else if (session.accessType == WINHTTP_ACCESS_TYPE_DEFAULT_PROXY ||
             session.accessType == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
    const ProxySetting setting = MachineProxy();
    server = setting.server;
    bypass = setting.bypass;
  }
  // WinHTTP's "http=host:port" form names the proxy of plain requests; both kinds use it here.
  const size_t equals = server.find('=');
  // "http=one:3128;https=two:3129" first loses everything up to the first '=' and is then cut at
  // the ';', leaving "one:3128". A plain "one:3128" passes through both steps unchanged.
  if (equals != std::string::npos)
    server = server.substr(equals + 1);
  server = server.substr(0, server.find(';'));
  // An empty proxy also keeps libcurl from reading the host's *_proxy variables: only the
  // machine decides.
  curl_easy_setopt(curl, CURLOPT_PROXY, server.c_str());
  const std::string noProxy = CurlNoProxyList(bypass);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.empty() ? nullptr : noProxy.c_str());
}

}  // namespace

DWORD PerformExchange(Request& request, const std::vector<std::string>& headerLines,
                      const std::string& body) {
  InitialiseCurlOnce();
  CurlEasy easy;
  if (easy.handle == nullptr)
    return ERROR_WINHTTP_INTERNAL_ERROR;
  CURL* curl = easy.handle;
  Exchange exchange;
  exchange.request = &request;
  exchange.curl = curl;
  exchange.startedAt = GetTickCount64();
  exchange.lastActivity = exchange.startedAt;

  const std::string url = UrlOf(request);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  // Time-outs are the machine clock's (OnProgress); libcurl's own real-time limits stay off.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);

  // Certificates and host names are always verified, against the machine's roots only.
  const std::string roots = MachineTlsRoots();
  curl_blob rootsBlob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &rootsBlob);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO_BLOB, &rootsBlob);

  CurlList connectTo;
  if (!IsIpLiteral(request.connection->server))
    SetConnectTo(curl, &connectTo);
  SetProxy(curl, *request.connection->session);

  const std::string& agent = request.connection->session->agent;
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.empty() ? nullptr : agent.c_str());

  if (request.followRedirects) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.secure ? "https" : "http,https");
  }

  CurlList headers;
  bool hasContentType = false;
  for (const std::string& line : headerLines) {
    std::string name = line.substr(0, line.find(':'));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    hasContentType = hasContentType || name == "content-type";
    headers.Add(line);
  }
  // WinHTTP sends neither of these; libcurl would add them on its own.
  headers.Add("Expect:");
  headers.Add("Accept:");
  if (!hasContentType)
    headers.Add("Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

  if (request.verb == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.verb == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    exchange.uploadTotal = static_cast<curl_off_t>(body.size());
    if (request.verb != "POST")
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  }

  CURLcode code;
  {
    SigpipeGuard guard;
    code = curl_easy_perform(curl);
  }
  long verifyResult = X509_V_OK;
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
  const DWORD error = ErrorOf(code, exchange.abort, verifyResult);
  request.response = std::move(exchange.response);
  request.receiveError = 0;
  if (error == 0) {
    request.response.complete = true;
    return 0;
  }
  if (exchange.headersDone) {
    // The reply began and broke off: its headers stand, its body ends where it stopped.
    request.response.complete = true;
    request.response.bodyError = error;
    return 0;
  }
  curl_off_t sent = 0;
  curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &sent);
  const bool requestLeft = exchange.connected && sent >= exchange.uploadTotal &&
                           !IsSecureError(error) && error != ERROR_WINHTTP_NAME_NOT_RESOLVED &&
                           error != ERROR_WINHTTP_CANNOT_CONNECT;
  if (requestLeft || exchange.anyResponseByte) {
    request.response = Response{};
    request.receiveError = error;
    return 0;
  }
  request.response = Response{};
  return error;
}

}  // namespace plat::http
