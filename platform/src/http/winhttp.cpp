// WinHTTP's calls over the objects of winhttp_objects.h.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwctype>

#include "plat/text.h"
#include "win32/winhttp.h"
#include "winhttp_objects.h"

using plat::http::AddInternetHandle;
using plat::http::Connection;
using plat::http::LookupInternetHandle;
using plat::http::LookupInternetHandleAs;
using plat::http::Request;
using plat::http::RequestState;
using plat::http::Session;
using plat::http::Timeouts;

namespace {

// Records the error and yields FALSE in one expression, so a failing call can end with a single
// return statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// A null pointer becomes the empty string, which the exchange later reads as absence: an empty
// agent sends no User-Agent line, and an empty proxy means a direct connection.
std::string Narrow(LPCWSTR text) {
  return text == nullptr ? std::string() : plat::ToUtf8(text);
}

// The limits of a handle: a session's are the defaults of its requests.
Timeouts* TimeoutsOf(HINTERNET handle) {
  // The handle is tried as a session first and then as a request. A connection carries no limits
  // of its own, so its handle ends at the null return, as an unknown handle does.
  if (auto session = LookupInternetHandleAs<Session>(handle))
    return &session->timeouts;
  if (auto request = LookupInternetHandleAs<Request>(handle))
    return &request->timeouts;
  return nullptr;
}

// Both 0 and -1 ask for no limit. The stored form has just 0 for that, so whatever is not positive
// maps to 0.
uint32_t Milliseconds(int value) {
  return value <= 0 ? 0 : static_cast<uint32_t>(value);
}

// Header lines of one wide text, split at CR LF; empty lines dropped.
std::vector<std::string> HeaderLines(LPCWSTR headers, DWORD length) {
  std::vector<std::string> lines;
  if (headers == nullptr)
    return lines;
  // A length of -1 says that the text ends at its NUL; otherwise exactly that many wide characters
  // are taken, and no terminator is needed.
  const size_t count = length == static_cast<DWORD>(-1) ? wcslen(headers) : length;
  const std::string text = plat::ToUtf8(std::wstring_view(headers, count));
  size_t start = 0;
  // With "A: 1\r\nB: 2\r\n" (12 bytes) the line feeds are found at 5 and 11, which gives "A: 1"
  // and "B: 2". The last round starts at 12, sees an empty line, drops it and moves start to 13,
  // which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    // Splitting at LF leaves the CR on the line. NULs are stripped as well, since a caller may
    // have counted the terminator in the length.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0'))
      line.pop_back();
    if (!line.empty())
      lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Sizes are in bytes. When the buffer is null or short, the size with the terminator is reported,
// so a caller can ask with a null buffer first and then come back with enough room. On success the
// length leaves the terminator out: "200" needs 4 * sizeof(WCHAR) and reports 3 * sizeof(WCHAR).
BOOL CopyWide(const std::wstring& text, LPVOID buffer, LPDWORD bufferLength) {
  const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
  if (buffer == nullptr || *bufferLength < needed) {
    *bufferLength = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.c_str(), needed);
  *bufferLength = needed - sizeof(WCHAR);
  return TRUE;
}

std::string LowerAscii(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes from 0x80 up would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The value of the named header of the final response; false when it has none.
bool FindHeader(const std::string& rawHeaders, const std::string& name, std::string* value) {
  const std::string wanted = LowerAscii(name);
  // Finding the first CR LF steps over the status line. From here on, start is the line break
  // before the line to examine, so adding 2 lands on that line's first byte.
  size_t start = rawHeaders.find("\r\n");
  while (start != std::string::npos && start + 2 < rawHeaders.size()) {
    start += 2;
    const size_t end = rawHeaders.find("\r\n", start);
    const std::string line = rawHeaders.substr(start, end - start);
    const size_t colon = line.find(':');
    // Names compare without regard to case, and the first match wins when a header is repeated.
    // Blanks are removed in front of the value but not behind it: "Location:  /a" gives "/a".
    if (colon != std::string::npos && LowerAscii(line.substr(0, colon)) == wanted) {
      size_t first = colon + 1;
      while (first < line.size() && (line[first] == ' ' || line[first] == '\t'))
        ++first;
      *value = line.substr(first);
      return true;
    }
    start = end;
  }
  return false;
}

}  // namespace

HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxyName, LPCWSTR proxyBypass,
                      DWORD flags) {
  if ((flags & WINHTTP_FLAG_ASYNC) != 0) {
    // Only the synchronous mode is offered; callers that need callbacks learn it at once.
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // A named proxy without a name is refused here, because SetProxy would otherwise take the empty
  // string for a direct connection.
  if (accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && (proxyName == nullptr || *proxyName == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto session = std::make_shared<Session>();
  session->agent = Narrow(agent);
  session->accessType = accessType;
  session->proxy = Narrow(proxyName);
  session->bypass = Narrow(proxyBypass);
  SetLastError(ERROR_SUCCESS);
  return AddInternetHandle(session);
}

// Just records server and port; no network traffic happens before WinHttpSendRequest. The
// connection shares ownership of its session, so the session's settings stay readable after the
// session's handle is closed.
HINTERNET WinHttpConnect(HINTERNET sessionHandle, LPCWSTR serverName, INTERNET_PORT serverPort,
                         DWORD) {
  auto session = LookupInternetHandleAs<Session>(sessionHandle);
  if (!session) {
    // A live handle of another kind and a handle that is not in the table both fail the typed
    // lookup. The untyped lookup tells them apart for the error code.
    SetLastError(LookupInternetHandle(sessionHandle) ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE
                                                     : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (serverName == nullptr || *serverName == 0) {
    SetLastError(ERROR_WINHTTP_INVALID_URL);
    return nullptr;
  }
  const std::string server = plat::ToUtf8(serverName);
  // Colons and brackets are let through for IPv6 literals such as [::1]. A slash, '?', '@' or
  // blank is refused, since it would end the host part of the URL or change its meaning.
  const bool plain = std::all_of(server.begin(), server.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
  });
  if (!plain) {
    // Anything else would change the URL that is built from it.
    SetLastError(ERROR_WINHTTP_INVALID_URL);
    return nullptr;
  }
  auto connection = std::make_shared<Connection>();
  connection->session = session;
  connection->server = server;
  connection->port = serverPort;
  SetLastError(ERROR_SUCCESS);
  return AddInternetHandle(connection);
}

HINTERNET WinHttpOpenRequest(HINTERNET connectHandle, LPCWSTR verb, LPCWSTR objectName, LPCWSTR,
                             LPCWSTR, LPCWSTR*, DWORD flags) {
  auto connection = LookupInternetHandleAs<Connection>(connectHandle);
  if (!connection) {
    SetLastError(LookupInternetHandle(connectHandle) ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE
                                                     : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto request = std::make_shared<Request>();
  request->connection = connection;
  request->verb = verb == nullptr || *verb == 0 ? "GET" : Narrow(verb);
  request->path = objectName == nullptr || *objectName == 0 ? "/" : Narrow(objectName);
  // Verb and path end up in the request line, where a blank would split it and a CR LF would start
  // a new line. The verb may hold letters only; the path refuses control characters, blanks and
  // DEL, while bytes from 0x80 up pass.
  const bool cleanVerb = std::all_of(request->verb.begin(), request->verb.end(),
                                     [](unsigned char c) { return std::isalpha(c) != 0; });
  const bool cleanPath = std::none_of(request->path.begin(), request->path.end(),
                                      [](unsigned char c) { return c <= ' ' || c == 0x7F; });
  if (!cleanVerb || !cleanPath) {
    SetLastError(ERROR_WINHTTP_INVALID_URL);
    return nullptr;
  }
  request->secure = (flags & WINHTTP_FLAG_SECURE) != 0;
  // The limits are copied, so a later change to the session's time-outs reaches only the requests
  // opened after it.
  request->timeouts = connection->session->timeouts;
  SetLastError(ERROR_SUCCESS);
  return AddInternetHandle(request);
}

BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout,
                        int receiveTimeout) {
  // The four values are checked before the first is stored, so a refused call leaves the handle's
  // limits as they were.
  if (resolveTimeout < -1 || connectTimeout < -1 || sendTimeout < -1 || receiveTimeout < -1)
    return Fail(ERROR_INVALID_PARAMETER);
  Timeouts* timeouts = TimeoutsOf(handle);
  if (timeouts == nullptr)
    return Fail(LookupInternetHandle(handle) ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE
                                             : ERROR_INVALID_HANDLE);
  timeouts->resolve = Milliseconds(resolveTimeout);
  timeouts->connect = Milliseconds(connectTimeout);
  timeouts->send = Milliseconds(sendTimeout);
  timeouts->receive = Milliseconds(receiveTimeout);
  return TRUE;
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
  auto object = LookupInternetHandle(handle);
  if (!object)
    return Fail(ERROR_INVALID_HANDLE);
  if (buffer == nullptr || length < sizeof(DWORD))
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  DWORD value = 0;
  // Copied out instead of read through a cast pointer, as the caller's buffer need not be aligned
  // for a DWORD.
  std::memcpy(&value, buffer, sizeof(value));
  auto request = std::dynamic_pointer_cast<Request>(object);
  switch (option) {
    case WINHTTP_OPTION_RESOLVE_TIMEOUT:
    case WINHTTP_OPTION_CONNECT_TIMEOUT:
    case WINHTTP_OPTION_SEND_TIMEOUT:
    case WINHTTP_OPTION_RECEIVE_TIMEOUT: {
      Timeouts* timeouts = TimeoutsOf(handle);
      if (timeouts == nullptr)
        return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      // Read as signed, so 0xFFFFFFFF (-1) and the other values from 0x80000000 up become 0, no
      // limit, while 5000 stays 5000.
      const uint32_t ms = static_cast<int32_t>(value) <= 0 ? 0 : value;
      if (option == WINHTTP_OPTION_RESOLVE_TIMEOUT)
        timeouts->resolve = ms;
      else if (option == WINHTTP_OPTION_CONNECT_TIMEOUT)
        timeouts->connect = ms;
      else if (option == WINHTTP_OPTION_SEND_TIMEOUT)
        timeouts->send = ms;
      else
        timeouts->receive = ms;
      return TRUE;
    }
    case WINHTTP_OPTION_REDIRECT_POLICY:
      if (!request)
        return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (value > WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS)
        return Fail(ERROR_INVALID_PARAMETER);
      // Policies other than NEVER set the same flag. PerformExchange itself keeps the redirects of
      // a secure request on https.
      request->followRedirects = value != WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
      return TRUE;
    case WINHTTP_OPTION_DISABLE_FEATURE:
      if (!request)
        return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      // This option can only switch redirects off; setting WINHTTP_OPTION_REDIRECT_POLICY switches
      // them on again.
      if ((value & WINHTTP_DISABLE_REDIRECTS) != 0)
        request->followRedirects = false;
      return TRUE;
    case WINHTTP_OPTION_SECURITY_FLAGS:
      // Certificate and host-name checks are never relaxed.
      if (value != 0)
        return Fail(ERROR_INVALID_PARAMETER);
      return TRUE;
    default:
      return Fail(ERROR_WINHTTP_INVALID_OPTION);
  }
}

BOOL WinHttpSendRequest(HINTERNET requestHandle, LPCWSTR headers, DWORD headersLength,
                        LPVOID optional, DWORD optionalLength, DWORD, DWORD_PTR) {
  auto request = LookupInternetHandleAs<Request>(requestHandle);
  if (!request)
    return Fail(LookupInternetHandle(requestHandle) ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE
                                                    : ERROR_INVALID_HANDLE);
  // Held for the whole exchange, so other calls that take this lock wait until it is over.
  // WinHttpCloseHandle does not take it, which lets another thread set the closed flag and have
  // OnProgress break off the transfer.
  std::lock_guard lock(request->mutex);
  const std::vector<std::string> lines = HeaderLines(headers, headersLength);
  const std::string body = optional == nullptr
                               ? std::string()
                               : std::string(static_cast<const char*>(optional), optionalLength);
  // Going back to kOpened first means that a failed repeat send leaves the request unsent: the
  // receive, query and read calls then refuse it instead of serving the state of an earlier send.
  request->state = RequestState::kOpened;
  const DWORD error = plat::http::PerformExchange(*request, lines, body);
  if (error != 0)
    return Fail(error);
  request->state = RequestState::kSent;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WinHttpReceiveResponse(HINTERNET requestHandle, LPVOID) {
  auto request = LookupInternetHandleAs<Request>(requestHandle);
  if (!request)
    return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard lock(request->mutex);
  // Succeeds once per send: the first success moves the state to kReceived, and a second call then
  // fails with the state error.
  if (request->state != RequestState::kSent)
    return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  // The exchange has already run, and this is where a failure after the request had left comes to
  // light. The state stays kSent, so a repeated call reports the same error and the header and
  // body calls remain closed.
  if (request->receiveError != 0)
    return Fail(request->receiveError);
  request->state = RequestState::kReceived;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WinHttpQueryHeaders(HINTERNET requestHandle, DWORD infoLevel, LPCWSTR name, LPVOID buffer,
                         LPDWORD bufferLength, LPDWORD index) {
  auto request = LookupInternetHandleAs<Request>(requestHandle);
  if (!request)
    return Fail(ERROR_INVALID_HANDLE);
  if (bufferLength == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(request->mutex);
  if (request->state != RequestState::kReceived)
    return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  // FindHeader returns the first occurrence only, so a caller that walks through repeated headers
  // by index is told at index 1 that there are no more.
  if (index != nullptr && *index != 0)
    return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
  const plat::http::Response& response = request->response;
  const bool number = (infoLevel & WINHTTP_QUERY_FLAG_NUMBER) != 0;
  std::string text;
  switch (infoLevel & 0xFFFF) {
    case WINHTTP_QUERY_STATUS_CODE:
      text = std::to_string(response.statusCode);
      break;
    case WINHTTP_QUERY_STATUS_TEXT:
      text = response.statusText;
      break;
    case WINHTTP_QUERY_RAW_HEADERS_CRLF:
      text = response.rawHeaders;
      break;
    case WINHTTP_QUERY_RAW_HEADERS: {
      // Lines separated by NULs, the block ending in two.
      for (char c : response.rawHeaders)
        if (c != '\r')
          text += c == '\n' ? '\0' : c;
      break;
    }
    case WINHTTP_QUERY_CONTENT_TYPE:
      if (!FindHeader(response.rawHeaders, "Content-Type", &text))
        return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
      break;
    case WINHTTP_QUERY_CONTENT_LENGTH:
      if (!FindHeader(response.rawHeaders, "Content-Length", &text))
        return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
      break;
    case WINHTTP_QUERY_LOCATION:
      if (!FindHeader(response.rawHeaders, "Location", &text))
        return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
      break;
    case WINHTTP_QUERY_CUSTOM:
      if (name == nullptr || !FindHeader(response.rawHeaders, plat::ToUtf8(name), &text))
        return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
      break;
    default:
      return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
  }
  if (number) {
    // The number flag works on the text chosen above, so it suits the status code or
    // Content-Length. An empty value or one with a non-digit, such as "text/html", is refused
    // before std::stoul could throw.
    if (text.empty() || !std::all_of(text.begin(), text.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; }))
      return Fail(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
    if (buffer == nullptr || *bufferLength < sizeof(DWORD)) {
      *bufferLength = sizeof(DWORD);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    const DWORD value = static_cast<DWORD>(std::stoul(text.substr(0, 10)));
    std::memcpy(buffer, &value, sizeof(value));
    *bufferLength = sizeof(DWORD);
    return TRUE;
  }
  // Header bytes arrive as Latin-1 on the wire; UTF-8 is kept when it is valid.
  std::wstring wide = plat::FromUtf8(text);
  // Taking one wide character per byte keeps the full length of a text that has NULs between its
  // lines.
  if ((infoLevel & 0xFFFF) == WINHTTP_QUERY_RAW_HEADERS)
    wide.assign(text.begin(), text.end());
  return CopyWide(wide, buffer, bufferLength);
}

BOOL WinHttpQueryDataAvailable(HINTERNET requestHandle, LPDWORD available) {
  auto request = LookupInternetHandleAs<Request>(requestHandle);
  if (!request)
    return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard lock(request->mutex);
  if (request->state != RequestState::kReceived)
    return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  plat::http::Response& response = request->response;
  const size_t left = response.body.size() - response.readOffset;
  // A body that broke off is first handed out as far as it arrived; its error shows once the last
  // byte has been read. TRUE with 0 available therefore means that the body ended normally.
  if (left == 0 && response.bodyError != 0) {
    if (available != nullptr)
      *available = 0;
    return Fail(response.bodyError);
  }
  // Told in network-sized pieces, as the bytes would arrive.
  if (available != nullptr)
    *available = static_cast<DWORD>(std::min<size_t>(left, 64 * 1024));
  return TRUE;
}

BOOL WinHttpReadData(HINTERNET requestHandle, LPVOID buffer, DWORD toRead, LPDWORD read) {
  auto request = LookupInternetHandleAs<Request>(requestHandle);
  if (!request)
    return Fail(ERROR_INVALID_HANDLE);
  if (buffer == nullptr && toRead != 0)
    return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(request->mutex);
  if (request->state != RequestState::kReceived)
    return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  plat::http::Response& response = request->response;
  const size_t left = response.body.size() - response.readOffset;
  // A read of 0 bytes succeeds even here, as it asks for nothing. At the end of a whole body the
  // call returns TRUE with a count of 0, which is the caller's sign to stop.
  if (left == 0 && response.bodyError != 0 && toRead != 0) {
    if (read != nullptr)
      *read = 0;
    return Fail(response.bodyError);
  }
  const size_t count = std::min<size_t>(left, toRead);
  if (count != 0)
    std::memcpy(buffer, response.body.data() + response.readOffset, count);
  // The offset is the only record of what was consumed. It never passes the body's size because
  // count is capped by what is left, so the subtraction above cannot wrap.
  response.readOffset += count;
  if (read != nullptr)
    *read = static_cast<DWORD>(count);
  return TRUE;
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
  // Takes the handle out of the table and marks the object closed. The object itself lives on
  // while a call in progress or a child object still holds it.
  if (handle == nullptr || !plat::http::RemoveInternetHandle(handle))
    return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}
