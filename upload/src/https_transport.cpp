#include "https_transport.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "client_settings.h"
#include "event_trace.h"
#include "stop_control.h"

namespace telemetrylink {
namespace {

constexpr wchar_t kUserAgent[] = L"KOVO KovoSystemAnalysis/1.0";
constexpr int kResolveTimeout = 10'000;
constexpr int kConnectTimeout = 10'000;
constexpr int kSendTimeout = 45'000;
constexpr int kReceiveTimeout = 45'000;

bool IsTlsRefusal(DWORD error) {
  return error == ERROR_WINHTTP_SECURE_FAILURE || error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID ||
         error == ERROR_WINHTTP_SECURE_CERT_CN_INVALID || error == ERROR_WINHTTP_SECURE_INVALID_CA;
}

// The session is the one that a stop request closes while its request runs.
struct ActiveSession {
  HINTERNET handle;
  explicit ActiveSession(HINTERNET session) : handle(session) { registerActiveSession(session); }
  ~ActiveSession() { unregisterActiveSession(handle); }
};

// The exchange shared by POST and GET; `tag` names the function in the log lines.
std::string Exchange(const char* tag, const std::string& server, uint16_t port,
                     const std::string& path, const wchar_t* verb, const std::string* body,
                     int headerType) {
  std::string result = "error";
  const std::wstring headers = headerLinesOfType(headerType);
  const ScopedInternetHandle session(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                                 0));
  if (!session) {
    traceVerbose("%s[WinHttpOpen] Error has occurred: %u", tag, GetLastError());
    traceVerbose("%s Return", tag);
    return result;
  }
  const ActiveSession active(session.Get());
  WinHttpSetTimeouts(session.Get(), kResolveTimeout, kConnectTimeout, kSendTimeout,
                     kReceiveTimeout);
  const ScopedInternetHandle connection(
      WinHttpConnect(session.Get(), utf8ToWide(server).c_str(), port, 0));
  if (!connection) {
    traceVerbose("%s[WinHttpConnect] Error has occurred: %u", tag, GetLastError());
    traceVerbose("%s Return", tag);
    return result;
  }
  const ScopedInternetHandle request(
      WinHttpOpenRequest(connection.Get(), verb, utf8ToWide(path).c_str(), nullptr,
                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  bool sent = false;
  if (request) {
    // The body goes as bytes up to its first NUL, from the caller's text (a chunk's body is a
    // megabyte and more: no copy of it here).
    const size_t length = body == nullptr ? 0 : std::min(body->find('\0'), body->size());
    sent =
        WinHttpSendRequest(request.Get(), headers.c_str(), static_cast<DWORD>(-1),
                           length == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body->data()),
                           static_cast<DWORD>(length), static_cast<DWORD>(length), 0) == TRUE;
    if (!sent) {
      const DWORD error = GetLastError();
      traceVerbose("%s[WinHttpSendRequest] Error has occurred: %u", tag, error);
      // A refused connection is otherwise only a failed job: say whom and why, once.
      if (IsTlsRefusal(error))
        traceCritical("%s TLS connection to %s refused: %s (%u)", tag, server.c_str(),
                      winHttpErrorText(error), error);
    } else if (WinHttpReceiveResponse(request.Get(), nullptr) != TRUE) {
      traceVerbose("%s[WinHttpReceiveResponse] Error has occurred: %u", tag, GetLastError());
      sent = false;
    }
  }
  if (sent || !request) {
    wchar_t status[8] = {};
    DWORD size = sizeof(status);
    const bool isGet = body == nullptr;
    if (!request ||
        WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE, WINHTTP_HEADER_NAME_BY_INDEX,
                            status, &size, WINHTTP_NO_HEADER_INDEX) != TRUE) {
      traceVerbose(isGet ? "%s[WinHttpQueryHeaders] Error has occurred: %u"
                         : "%s[WinHttpQueryHeaders] Error: %u",
                   tag, GetLastError());
    } else {
      const long code = std::wcstol(status, nullptr, 10);
      traceVerbose(
          isGet ? "%s[ResponseCode] Error has occurred: %ld" : "%s[ResponseCode] Error: %ld", tag,
          code);
      if (code == 200) {
        result.clear();
        DWORD available = 0;
        do {
          available = 0;
          if (WinHttpQueryDataAvailable(request.Get(), &available) != TRUE) {
            traceVerbose("%s[WinHttpQueryDataAvailable] Error: %u", tag, GetLastError());
            available = 0;
          }
          if (available == 0)
            break;
          std::vector<char> buffer(available + 1, 0);
          DWORD read = 0;
          if (WinHttpReadData(request.Get(), buffer.data(), available, &read) != TRUE)
            traceVerbose("%s[WinHttpReadData] Error: %u", tag, GetLastError());
          result += buffer.data();
          if (traceWanted(kTraceVerbose))
            traceVerbose("%s result_s: %s", tag, result.c_str());
        } while (available > 0);
      }
    }
  }
  traceVerbose("%s Return", tag);
  return result;
}

}  // namespace

// Lines are separated by CR LF, and the last one carries none, as WinHTTP expects of a header
// block. A type other than 1 or 2 falls to plain text and is not an error.
std::wstring headerLinesOfType(int headerType) {
  switch (headerType) {
    case 1:
      return L"Content-Type: application/json\r\nX-IsVx: true";
    case 2:
      return L"Content-Type: application/json\r\nAuthorization: Basic " +
             utf8ToWide(LoadClientSettings().credential) + L"\r\nX-IsVx: true";
    default:
      return L"Content-Type: text/plain\r\nX-IsVx: true";
  }
}

// Passing the address of the body is what marks the exchange as a POST: a null pointer there
// selects the GET wording of the log lines. The text is logged before anything is sent.
std::string HttpSSLPost(const std::string& server, uint16_t port, const std::string& path,
                        const std::string& body, int headerType) {
  traceVerbose("[HttpSSLPost] start");
  traceVerbose("[HttpSSLPost] server = %s", server.c_str());
  traceVerbose("[HttpSSLPost] path = %s", path.c_str());
  traceVerbose("[HttpSSLPost] postcontent = %s", body.c_str());
  traceVerbose("[HttpSSLPost] bypassSSL = %s", "false");
  return Exchange("[HttpSSLPost]", server, port, path, L"POST", &body, headerType);
}

// Uses header type 2, so a GET carries the Basic credential too, along with a JSON content type
// although it has no body.
std::string HttpSSLGet(const std::string& server, uint16_t port, const std::string& path) {
  traceVerbose("[HttpSSLGet] Start ");
  traceVerbose("[HttpSSLGet] bypassSSL = %s", "false");
  return Exchange("[HttpSSLGet]", server, port, path, L"GET", nullptr, 2);
}

std::string wideToUtf8(const std::wstring& text) {
  return plat::ToUtf8(text);
}

std::wstring utf8ToWide(const std::string& text) {
  return plat::FromUtf8(text);
}

wchar_t* ansiToWideArray(const std::string& text) {
  const std::wstring wide = utf8ToWide(text);
  // The extra element takes the terminator along, so even an empty text gives a valid array
  // holding a single NUL.
  auto* array = new wchar_t[wide.size() + 1];
  std::wmemcpy(array, wide.c_str(), wide.size() + 1);
  return array;
}

// An empty path is answered without asking the file system. The file type is not looked at, so a
// folder counts as existing as well.
bool fileExists(const std::string& path) {
  struct _stat64i32 facts {};
  return !path.empty() && _stat64i32(path.c_str(), &facts) == 0;
}

const char* winHttpErrorText(DWORD code) {
  static const struct {
    DWORD code;
    const char* text;
  } kTexts[] = {
      {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "The server's certificate is out of its dates"},
      {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "The server's certificate names another host"},
      {ERROR_WINHTTP_SECURE_INVALID_CA, "The server's certificate is of an unknown authority"},
      {ERROR_WINHTTP_TIMEOUT, "The operation timed out"},
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, "The server name or address could not be resolved"},
      {ERROR_WINHTTP_CANNOT_CONNECT, "A connection with the server could not be established"},
      {ERROR_WINHTTP_CONNECTION_ERROR, "The connection with the server was terminated abnormally"},
      {ERROR_WINHTTP_SECURE_FAILURE, "A security error occurred"},
      {ERROR_WINHTTP_INVALID_SERVER_RESPONSE,
       "The server returned an invalid or unrecognized response"},
      {ERROR_WINHTTP_OPERATION_CANCELLED, "The operation has been canceled"},
  };
  for (const auto& entry : kTexts) {
    if (entry.code == code)
      return entry.text;
  }
  return "";
}

void formatWinHttpError(DWORD code) {
  traceVerbose("%s: [0x%08x]-%s", "SendHttpRequest failed:", code, winHttpErrorText(code));
}

}  // namespace telemetrylink
