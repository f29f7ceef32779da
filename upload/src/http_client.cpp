/*
 * Sends one GET at a time through WinHTTP and reports its status line and headers; the body is not
 * read. Get holds the lock while it clears the response, closes the previous request's handles and
 * runs SendHttpRequest, ReadRawHeaders and ParseHeaders. Each of these needs what the one before
 * left in request_ or rawHeaders. Options and timeouts are kept in the client and take effect when
 * the next request is opened.
 */
#include "http_client.h"

#include <cstring>

#include "event_trace.h"
#include "https_transport.h"

namespace kovo::winhttp {

void HttpResponse::Reset() {
  *this = HttpResponse{};
}

// Works line by line, so a further status line replaces the earlier one and a repeated header name
// keeps its last value. Lines that have no colon are skipped.
void HttpResponse::ParseHeaders() {
  // rawHeaders is counted in bytes, the text in wide characters. The NULs that end the buffer are
  // cut off below, or they would count as part of the last line.
  const size_t units = rawHeaders.size() / sizeof(wchar_t);
  headerText.assign(reinterpret_cast<const wchar_t*>(rawHeaders.data()), units);
  while (!headerText.empty() && headerText.back() == L'\0')
    headerText.pop_back();
  headers.clear();
  size_t start = 0;
  while (start < headerText.size()) {
    size_t end = headerText.find(L'\n', start);
    if (end == std::wstring::npos)
      end = headerText.size();
    std::wstring line = headerText.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r')
      line.pop_back();
    start = end + 1;
    if (line.rfind(L"HTTP/", 0) == 0) {
      statusLine = line;
      std::vector<std::wstring> parts;
      size_t at = 0;
      while (at <= line.size()) {
        const size_t blank = line.find(L' ', at);
        parts.push_back(
            line.substr(at, blank == std::wstring::npos ? std::wstring::npos : blank - at));
        if (blank == std::wstring::npos)
          break;
        at = blank + 1;
      }
      // The reason may contain blanks, so its pieces are joined again: "HTTP/1.1 404 Not Found"
      // splits into four parts and gives "HTTP/1.1", "404" and "Not Found".
      version = parts.size() > 0 ? parts[0] : L"";
      statusCode = parts.size() > 1 ? parts[1] : L"";
      reason = parts.size() > 2 ? parts[2] : L"";
      for (size_t i = 3; i < parts.size(); ++i)
        reason += L" " + parts[i];
      continue;
    }
    const size_t colon = line.find(L':');
    if (colon == std::wstring::npos)
      continue;
    const std::wstring name = line.substr(0, colon);
    // The character after the colon is taken to be the blank that separates the value.
    const std::wstring value = colon + 2 <= line.size() ? line.substr(colon + 2) : L"";
    if (!name.empty())
      headers[name] = value;
  }
  parsed = true;
}

HttpClient::HttpClient()
    : userAgent_(
          L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
          L"Chrome/89.0.4389.128 Safari/537.36") {
  // This session shows at once, through lastError_, whether WinHTTP can be opened. The first Get
  // closes it, and SendHttpRequest opens a new one.
  session_ = WinHttpOpen(userAgent_.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session_ == nullptr)
    lastError_ = HttpInterfaceError::kRequestFailed;
  else
    WinHttpSetTimeouts(session_, 0, static_cast<int>(connectTimeout_),
                       static_cast<int>(sendTimeout_), static_cast<int>(receiveTimeout_));
}

HttpClient::~HttpClient() {
  CloseHandles();
  lastError_ = HttpInterfaceError::kClosed;
}

// Closes from the inside out, request before connection before session. The null left in each
// member makes a second call harmless.
void HttpClient::CloseHandles() {
  for (HINTERNET* handle : {&request_, &connection_, &session_}) {
    if (*handle != nullptr)
      WinHttpCloseHandle(*handle);
    *handle = nullptr;
  }
}

// Get keeps the lock for its whole request, so this waits until a running one has ended. The
// option then applies to all later requests until it is set to another value.
void HttpClient::SetOption(DWORD option, DWORD value) {
  std::lock_guard lock(lock_);
  options_[option] = value;
}

// An open session keeps its old limits; the new ones are read when the next request opens its
// session.
void HttpClient::SetTimeouts(DWORD connectMs, DWORD sendMs, DWORD receiveMs) {
  std::lock_guard lock(lock_);
  connectTimeout_ = connectMs;
  sendTimeout_ = sendMs;
  receiveTimeout_ = receiveMs;
}

// Expects the caller to hold lock_ and to have called CloseHandles, since it overwrites the three
// handle members without closing them. After a failure the handles opened so far stay there for
// the next CloseHandles.
bool HttpClient::SendHttpRequest(const std::wstring& url, HttpResponse& response,
                                 const std::wstring& extraHeaders) {
  session_ = WinHttpOpen(userAgent_.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session_ == nullptr) {
    lastError_ = HttpInterfaceError::kRequestFailed;
    return false;
  }
  // The first limit, for resolving the host name, is 0, which WinHTTP takes as no limit.
  WinHttpSetTimeouts(session_, 0, static_cast<int>(connectTimeout_), static_cast<int>(sendTimeout_),
                     static_cast<int>(receiveTimeout_));
  wchar_t host[256] = {};
  wchar_t path[2048] = {};
  wchar_t user[128] = {};
  wchar_t password[128] = {};
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // WinHttpCrackUrl copies the parts into these buffers. A part that does not fit, such as a host
  // name of 256 characters, makes it fail before a connection is opened.
  parts.lpszHostName = host;
  parts.dwHostNameLength = static_cast<DWORD>(std::size(host));
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = static_cast<DWORD>(std::size(path));
  parts.lpszUserName = user;
  parts.dwUserNameLength = static_cast<DWORD>(std::size(user));
  parts.lpszPassword = password;
  parts.dwPasswordLength = static_cast<DWORD>(std::size(password));
  if (WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) != TRUE) {
    lastError_ = HttpInterfaceError::kConnectFailed;
    return false;
  }
  secure_ = parts.nScheme == INTERNET_SCHEME_HTTPS;
  connection_ = WinHttpConnect(session_, host, parts.nPort, 0);
  if (connection_ == nullptr) {
    lastError_ = HttpInterfaceError::kConnectFailed;
    return false;
  }
  request_ = WinHttpOpenRequest(connection_, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, secure_ ? WINHTTP_FLAG_SECURE : 0);
  if (request_ == nullptr) {
    lastError_ = HttpInterfaceError::kRequestFailed;
    return false;
  }
  // The options belong to the request handle, so they are set after it exists and before it is
  // sent. WinHttpSetOption wants a pointer to data that is not const, hence the copy.
  for (auto& [option, value] : options_) {
    DWORD copy = value;
    WinHttpSetOption(request_, option, &copy, sizeof(copy));
  }
  const ULONGLONG started = GetTickCount64();
  // A length of -1 lets WinHTTP measure the header text up to its NUL.
  const BOOL sent = WinHttpSendRequest(
      request_, extraHeaders.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extraHeaders.c_str(),
      extraHeaders.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
  if (sent != TRUE) {
    telemetrylink::formatWinHttpError(GetLastError());
    lastError_ = HttpInterfaceError::kSendFailed;
    return false;
  }
  if (WinHttpReceiveResponse(request_, nullptr) != TRUE) {
    lastError_ = HttpInterfaceError::kRequestFailed;
    return false;
  }
  // The time runs from before the send until the response headers are in.
  response.elapsedMs = static_cast<int64_t>(GetTickCount64() - started);
  lastError_ = HttpInterfaceError::kSuccess;
  return true;
}

bool HttpClient::ReadRawHeaders(HttpResponse& response) {
  DWORD size = 0;
  // The first call passes no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER,
  // leaving the needed number of bytes in size. The second call fills a buffer of that size.
  WinHttpQueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
    return false;
  response.rawHeaders.assign(size, 0);
  return WinHttpQueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             response.rawHeaders.data(), &size, WINHTTP_NO_HEADER_INDEX) == TRUE;
}

HttpResponse& HttpClient::Get(const std::wstring& url, HttpResponse& response,
                              const std::wstring& extraHeaders) {
  std::lock_guard lock(lock_);
  // The caller may use one response object again; nothing of its previous result survives, even
  // when this request fails.
  response.Reset();
  CloseHandles();
  lastError_ = HttpInterfaceError::kClosed;
  if (!SendHttpRequest(url, response, extraHeaders)) {
    lastError_ = HttpInterfaceError::kRequestFailed;
    telemetrylink::traceVerbose("Get: HttpInterfaceError Code=%d", 2);
    return response;
  }
  if (!ReadRawHeaders(response))
    return response;
  response.ParseHeaders();
  // The response stays filled for other status codes too, so the caller can still read the code
  // and the headers.
  if (response.statusCode != L"200") {
    lastError_ = HttpInterfaceError::kStatusNotOk;
    telemetrylink::traceVerbose("Get: HttpInterfaceError Code=%d", 6);
  }
  return response;
}

}  // namespace kovo::winhttp
