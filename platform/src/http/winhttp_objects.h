// The objects behind WinHTTP's handles: a session (agent, proxy, time-outs), a connection (server
// and port) and a request (verb, path, options, and the response once it was sent). Each lives
// while a handle or a call in progress holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/winhttp.h"

namespace plat::http {

struct Timeouts {
  // Milliseconds; 0 waits without limit.
  uint32_t resolve = 0;
  uint32_t connect = 60'000;
  uint32_t send = 30'000;
  uint32_t receive = 30'000;
};

struct InternetObject {
  virtual ~InternetObject() = default;
  // Set by WinHttpCloseHandle: a call in progress on the object ends as cancelled.
  std::atomic<bool> closed{false};
};

struct Session : InternetObject {
  std::string agent;  // UTF-8; empty: no User-Agent line
  DWORD accessType = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  std::string proxy;
  std::string bypass;
  Timeouts timeouts;
};

struct Connection : InternetObject {
  std::shared_ptr<Session> session;
  std::string server;  // UTF-8
  INTERNET_PORT port = 0;
};

struct Response {
  bool complete = false;  // status line and headers arrived
  int statusCode = 0;
  std::string version;     // "HTTP/1.1"
  std::string statusText;  // "Moved Temporarily"
  std::string rawHeaders;  // the header block as received, CR LF lines and the blank line
  std::vector<char> body;
  size_t readOffset = 0;
  DWORD bodyError = 0;  // why the body ended early; 0 when it arrived whole
};

enum class RequestState { kOpened, kSent, kReceived };

struct Request : InternetObject {
  std::shared_ptr<Connection> connection;
  std::string verb;
  std::string path;
  bool secure = false;
  Timeouts timeouts;
  bool followRedirects = true;
  std::mutex mutex;  // one call at a time on a request
  RequestState state = RequestState::kOpened;
  DWORD receiveError = 0;  // the failure that WinHttpReceiveResponse reports
  Response response;
};

HINTERNET AddInternetHandle(std::shared_ptr<InternetObject> object);
std::shared_ptr<InternetObject> LookupInternetHandle(HINTERNET handle);
bool RemoveInternetHandle(HINTERNET handle);

template <typename T>
std::shared_ptr<T> LookupInternetHandleAs(HINTERNET handle) {
  return std::dynamic_pointer_cast<T>(LookupInternetHandle(handle));
}

// Runs the exchange of a request whose headers and body are given; fills request.response and
// request.receiveError. Returns 0 when the request was sent, else the WinHTTP error of the send.
DWORD PerformExchange(Request& request, const std::vector<std::string>& headerLines,
                      const std::string& body);

}  // namespace plat::http
