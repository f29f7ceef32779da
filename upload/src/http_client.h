// The small GET client of the region checks: any URL, redirects optional, the status line and
// headers handed back.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "win32.h"

namespace kovo::winhttp {

enum class HttpInterfaceError : int {
  kSuccess = 0,
  kConnectFailed = 1,
  kRequestFailed = 2,
  kSendFailed = 3,
  kStatusNotOk = 6,
  kClosed = 17,
};

struct HttpResponse {
  bool parsed = false;
  std::vector<uint8_t> rawHeaders;
  std::wstring statusLine;
  std::wstring version;
  std::wstring statusCode;
  std::wstring reason;
  std::wstring headerText;
  // Names compare case-sensitively, and a name can hold a single value. The redirect check
  // therefore finds its target only under the exact spelling L"Location".
  std::map<std::wstring, std::wstring> headers;
  int64_t elapsedMs = 0;

  void Reset();
  void ParseHeaders();
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  // The object holds raw WinHTTP handles, so a copy would refer to the same session, connection
  // and request, and neither object could tell when the other had closed them.
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResponse& Get(const std::wstring& url, HttpResponse& response,
                    const std::wstring& extraHeaders = L"");
  void SetOption(DWORD option, DWORD value);
  void SetTimeouts(DWORD connectMs, DWORD sendMs, DWORD receiveMs);
  HttpInterfaceError lastError() const { return lastError_; }

 private:
  bool SendHttpRequest(const std::wstring& url, HttpResponse& response,
                       const std::wstring& extraHeaders);
  bool ReadRawHeaders(HttpResponse& response);
  void CloseHandles();

  std::wstring userAgent_;
  bool secure_ = false;
  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
  // The three limits are in milliseconds, so the default of 30'000 is half a minute for each
  // phase.
  DWORD connectTimeout_ = 30'000;
  DWORD sendTimeout_ = 30'000;
  DWORD receiveTimeout_ = 30'000;
  HttpInterfaceError lastError_ = HttpInterfaceError::kSuccess;
  std::map<DWORD, DWORD> options_;
  // Recursive, so a method that holds the lock may call another one that takes it again on the
  // same thread without blocking itself.
  std::recursive_mutex lock_;
};

}  // namespace kovo::winhttp
