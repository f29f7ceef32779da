// WinHTTP: synchronous HTTP and HTTPS requests. Certificates and host names are always verified,
// against the machine's TLS roots (<root>/trust/tls/); host names resolve through the machine's
// hosts table (<root>/network/hosts) before the host's resolver; the default proxy is the
// machine's ("internetProxy" of machine.json). Time-outs run on the machine clock.
#pragma once

#include "win32/types.h"

// Declares a synchronous HTTP client as a chain of handles: WinHttpOpen gives a session,
// WinHttpConnect a target server and WinHttpOpenRequest a single request. Options and time-outs
// are set before WinHttpSendRequest; WinHttpReceiveResponse must then succeed before headers are
// queried or the body is read. The body is read in a loop until no bytes remain, and each handle
// is closed with WinHttpCloseHandle. All three kinds of handle share this one pointer type, so the
// compiler can't catch a mix-up.
typedef void* HINTERNET;
typedef HINTERNET* LPHINTERNET;
typedef WORD INTERNET_PORT;

// Leaves the choice to the request: 80 without WINHTTP_FLAG_SECURE, 443 with it.
#define INTERNET_DEFAULT_PORT 0
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443

#define WINHTTP_ACCESS_TYPE_DEFAULT_PROXY 0
#define WINHTTP_ACCESS_TYPE_NO_PROXY 1
// The access type that makes use of the proxy name and bypass list; the others take
// WINHTTP_NO_PROXY_NAME and WINHTTP_NO_PROXY_BYPASS.
#define WINHTTP_ACCESS_TYPE_NAMED_PROXY 3
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#define WINHTTP_NO_PROXY_NAME nullptr
#define WINHTTP_NO_PROXY_BYPASS nullptr
#define WINHTTP_NO_REFERER nullptr
#define WINHTTP_DEFAULT_ACCEPT_TYPES nullptr
#define WINHTTP_NO_ADDITIONAL_HEADERS nullptr
#define WINHTTP_NO_REQUEST_DATA nullptr
#define WINHTTP_HEADER_NAME_BY_INDEX nullptr
#define WINHTTP_NO_OUTPUT_BUFFER nullptr
#define WINHTTP_NO_HEADER_INDEX nullptr

#define WINHTTP_FLAG_ASYNC 0x10000000
// Passed to WinHttpOpenRequest to turn on TLS; port 443 alone doesn't do that.
#define WINHTTP_FLAG_SECURE 0x00800000
#define WINHTTP_FLAG_BYPASS_PROXY_CACHE 0x00000100
#define WINHTTP_FLAG_REFRESH WINHTTP_FLAG_BYPASS_PROXY_CACHE

#define WINHTTP_QUERY_CONTENT_TYPE 1
#define WINHTTP_QUERY_CONTENT_LENGTH 5
#define WINHTTP_QUERY_STATUS_CODE 19
#define WINHTTP_QUERY_STATUS_TEXT 20
// Separates the header lines with NULs, whereas the next value uses CRLF, so the text can't be
// handled as one ordinary string.
#define WINHTTP_QUERY_RAW_HEADERS 21
#define WINHTTP_QUERY_RAW_HEADERS_CRLF 22
#define WINHTTP_QUERY_LOCATION 33
// Looks the header up by the name argument; the numbered queries take WINHTTP_HEADER_NAME_BY_INDEX
// there.
#define WINHTTP_QUERY_CUSTOM 65535
// Combined with a query number to get a DWORD instead of text: 19 | 0x20000000 = 0x20000013 asks
// for the status code as a number, with a 4-byte buffer.
#define WINHTTP_QUERY_FLAG_NUMBER 0x20000000

#define WINHTTP_OPTION_RESOLVE_TIMEOUT 2
#define WINHTTP_OPTION_CONNECT_TIMEOUT 3
#define WINHTTP_OPTION_SEND_TIMEOUT 5
#define WINHTTP_OPTION_RECEIVE_TIMEOUT 6
#define WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT 7
#define WINHTTP_OPTION_SECURITY_FLAGS 31
#define WINHTTP_OPTION_DISABLE_FEATURE 63
#define WINHTTP_OPTION_REDIRECT_POLICY 88
// A bit for WINHTTP_OPTION_DISABLE_FEATURE, not a value of the redirect policy option, whose own
// values follow.
#define WINHTTP_DISABLE_REDIRECTS 0x00000002
#define WINHTTP_OPTION_REDIRECT_POLICY_NEVER 0
#define WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP 1
#define WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS 2

#define INTERNET_SCHEME_HTTP 1
#define INTERNET_SCHEME_HTTPS 2
typedef int INTERNET_SCHEME;

#define ICU_ESCAPE 0x80000000
#define ICU_DECODE 0x10000000

// The codes below are this base plus an offset, such as 12000 + 2 for a time-out, and are read
// with GetLastError after a call fails.
#define WINHTTP_ERROR_BASE 12000
#define ERROR_WINHTTP_OUT_OF_HANDLES 12001
#define ERROR_WINHTTP_TIMEOUT 12002
#define ERROR_WINHTTP_INTERNAL_ERROR 12004
#define ERROR_WINHTTP_INVALID_URL 12005
#define ERROR_WINHTTP_UNRECOGNIZED_SCHEME 12006
#define ERROR_WINHTTP_NAME_NOT_RESOLVED 12007
#define ERROR_WINHTTP_INVALID_OPTION 12009
#define ERROR_WINHTTP_OPTION_NOT_SETTABLE 12011
#define ERROR_WINHTTP_SHUTDOWN 12012
#define ERROR_WINHTTP_OPERATION_CANCELLED 12017
#define ERROR_WINHTTP_INCORRECT_HANDLE_TYPE 12018
#define ERROR_WINHTTP_INCORRECT_HANDLE_STATE 12019
#define ERROR_WINHTTP_CANNOT_CONNECT 12029
#define ERROR_WINHTTP_CONNECTION_ERROR 12030
#define ERROR_WINHTTP_RESEND_REQUEST 12032
#define ERROR_WINHTTP_SECURE_CERT_DATE_INVALID 12037
#define ERROR_WINHTTP_SECURE_CERT_CN_INVALID 12038
#define ERROR_WINHTTP_SECURE_INVALID_CA 12045
#define ERROR_WINHTTP_HEADER_NOT_FOUND 12150
#define ERROR_WINHTTP_INVALID_SERVER_RESPONSE 12152
#define ERROR_WINHTTP_INVALID_QUERY_REQUEST 12154
#define ERROR_WINHTTP_REDIRECT_FAILED 12156
#define ERROR_WINHTTP_SECURE_FAILURE 12175

// Both input and output of WinHttpCrackUrl. A null pointer with a nonzero length asks for a
// pointer into the caller's URL: such parts aren't NUL-terminated, must be used with their
// lengths, and last only as long as the URL text.
typedef struct _WINHTTP_URL_COMPONENTS {
  // Set to sizeof(URL_COMPONENTS) before the call.
  DWORD dwStructSize;
  LPWSTR lpszScheme;
  DWORD dwSchemeLength;
  INTERNET_SCHEME nScheme;
  LPWSTR lpszHostName;
  DWORD dwHostNameLength;
  INTERNET_PORT nPort;
  LPWSTR lpszUserName;
  DWORD dwUserNameLength;
  LPWSTR lpszPassword;
  DWORD dwPasswordLength;
  LPWSTR lpszUrlPath;
  DWORD dwUrlPathLength;
  // The query and fragment, with their leading mark. For /a?b=1 the path is /a (length 2) and this
  // is ?b=1 (length 4); append it to the path for WinHttpOpenRequest, or the query is lost.
  LPWSTR lpszExtraInfo;
  DWORD dwExtraInfoLength;
} URL_COMPONENTS, *LPURL_COMPONENTS;
typedef URL_COMPONENTS URL_COMPONENTSW;
typedef LPURL_COMPONENTS LPURL_COMPONENTSW;

KOVO_EXPORT_C HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxyName,
                                    LPCWSTR proxyBypass, DWORD flags);
// Records the server name and port without contacting the server, so an unreachable host shows up
// later, when the request is sent.
KOVO_EXPORT_C HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR serverName,
                                       INTERNET_PORT serverPort, DWORD reserved);
KOVO_EXPORT_C HINTERNET WinHttpOpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR objectName,
                                           LPCWSTR version, LPCWSTR referrer, LPCWSTR* acceptTypes,
                                           DWORD flags);
// Times in milliseconds; 0 waits without limit (as -1 does for the resolve time-out).
KOVO_EXPORT_C BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout,
                                      int sendTimeout, int receiveTimeout);
// Security flags that would weaken the certificate checks are refused (ERROR_INVALID_PARAMETER).
KOVO_EXPORT_C BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length);
// headersLength (DWORD)-1 measures the header lines up to their NUL.
KOVO_EXPORT_C BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength,
                                      LPVOID optional, DWORD optionalLength, DWORD totalLength,
                                      DWORD_PTR context);
// Needed after WinHttpSendRequest and before any header or body call. An HTTP error status such as
// 404 still counts as success here; query the status code to see it.
KOVO_EXPORT_C BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID reserved);
// Text answers are wide; buffer sizes count bytes of WCHAR.
KOVO_EXPORT_C BOOL WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, LPCWSTR name,
                                       LPVOID buffer, LPDWORD bufferLength, LPDWORD index);
// A successful call that reports 0 bytes marks the end of the body.
KOVO_EXPORT_C BOOL WinHttpQueryDataAvailable(HINTERNET request, LPDWORD available);
// May deliver fewer bytes than asked for, so advance by *read and go on until a successful call
// gives 0.
KOVO_EXPORT_C BOOL WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read);
// A urlLength of 0 means that the URL is NUL-terminated.
KOVO_EXPORT_C BOOL WinHttpCrackUrl(LPCWSTR url, DWORD urlLength, DWORD flags,
                                   LPURL_COMPONENTS components);
// Called once for each handle, usually the request first, then the connection, then the session.
KOVO_EXPORT_C BOOL WinHttpCloseHandle(HINTERNET handle);
