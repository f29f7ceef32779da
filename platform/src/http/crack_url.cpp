// WinHttpCrackUrl: splits "scheme://user:password@host:port/path?extra" into its parts. A part
// with a buffer is copied into it; a part with a length but no buffer is pointed into the URL.
#include <cwctype>
#include <string>

#include "win32/winhttp.h"

namespace {

struct Part {
  size_t start = 0;
  size_t length = 0;
};

// Hands one part out; false when the caller's buffer is too small.
bool Give(const wchar_t* url, const Part& part, LPWSTR* pointer, DWORD* length, bool* tooSmall) {
  if (*length == 0 && *pointer == nullptr)
    return true;
  if (*pointer == nullptr) {
    *pointer = const_cast<LPWSTR>(url + part.start);
    *length = static_cast<DWORD>(part.length);
    return true;
  }
  if (*length < part.length + 1) {
    *length = static_cast<DWORD>(part.length + 1);
    *tooSmall = true;
    return false;
  }
  std::wmemcpy(*pointer, url + part.start, part.length);
  (*pointer)[part.length] = 0;
  *length = static_cast<DWORD>(part.length);
  return true;
}

bool LowerEquals(const std::wstring& text, const wchar_t* lower) {
  if (text.size() != wcslen(lower))
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<wchar_t>(std::towlower(text[i])) != lower[i])
      return false;
  }
  return true;
}

}  // namespace

BOOL WinHttpCrackUrl(LPCWSTR url, DWORD urlLength, DWORD flags, LPURL_COMPONENTS components) {
  if (url == nullptr || components == nullptr ||
      components->dwStructSize < sizeof(URL_COMPONENTS) ||
      (flags & (ICU_ESCAPE | ICU_DECODE)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::wstring text(url, urlLength == 0 ? wcslen(url) : urlLength);
  const size_t schemeEnd = text.find(L"://");
  if (schemeEnd == std::wstring::npos || schemeEnd == 0) {
    SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    return FALSE;
  }
  const std::wstring scheme = text.substr(0, schemeEnd);
  INTERNET_SCHEME schemeNumber = 0;
  INTERNET_PORT defaultPort = 0;
  if (LowerEquals(scheme, L"http")) {
    schemeNumber = INTERNET_SCHEME_HTTP;
    defaultPort = INTERNET_DEFAULT_HTTP_PORT;
  } else if (LowerEquals(scheme, L"https")) {
    schemeNumber = INTERNET_SCHEME_HTTPS;
    defaultPort = INTERNET_DEFAULT_HTTPS_PORT;
  } else {
    SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    return FALSE;
  }
  const size_t authorityStart = schemeEnd + 3;
  size_t authorityEnd = text.find_first_of(L"/?#", authorityStart);
  if (authorityEnd == std::wstring::npos)
    authorityEnd = text.size();
  Part user, password, host{authorityStart, 0}, path{authorityEnd, 0}, extra{text.size(), 0};
  const size_t at = text.rfind(L'@', authorityEnd - 1);
  size_t hostStart = authorityStart;
  if (at != std::wstring::npos && at >= authorityStart && at < authorityEnd) {
    const size_t colon = text.find(L':', authorityStart);
    if (colon != std::wstring::npos && colon < at) {
      user = {authorityStart, colon - authorityStart};
      password = {colon + 1, at - colon - 1};
    } else {
      user = {authorityStart, at - authorityStart};
    }
    hostStart = at + 1;
  }
  size_t hostEnd = authorityEnd;
  INTERNET_PORT port = defaultPort;
  size_t portColon = std::wstring::npos;
  if (hostStart < authorityEnd && text[hostStart] == L'[') {
    const size_t close = text.find(L']', hostStart);
    if (close == std::wstring::npos || close > authorityEnd) {
      SetLastError(ERROR_WINHTTP_INVALID_URL);
      return FALSE;
    }
    if (close + 1 < authorityEnd && text[close + 1] == L':')
      portColon = close + 1;
  } else {
    const size_t colon = text.find(L':', hostStart);
    if (colon != std::wstring::npos && colon < authorityEnd)
      portColon = colon;
  }
  if (portColon != std::wstring::npos) {
    hostEnd = portColon;
    unsigned long value = 0;
    if (portColon + 1 == authorityEnd || authorityEnd - portColon - 1 > 5) {
      SetLastError(ERROR_WINHTTP_INVALID_URL);
      return FALSE;
    }
    for (size_t i = portColon + 1; i < authorityEnd; ++i) {
      if (!std::iswdigit(text[i])) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return FALSE;
      }
      value = value * 10 + static_cast<unsigned long>(text[i] - L'0');
    }
    if (value > 65535) {
      SetLastError(ERROR_WINHTTP_INVALID_URL);
      return FALSE;
    }
    port = static_cast<INTERNET_PORT>(value);
  }
  if (hostEnd == hostStart) {
    SetLastError(ERROR_WINHTTP_INVALID_URL);
    return FALSE;
  }
  host = {hostStart, hostEnd - hostStart};
  const size_t extraStart = text.find_first_of(L"?#", authorityEnd);
  const bool wantsExtra =
      components->lpszExtraInfo != nullptr || components->dwExtraInfoLength != 0;
  if (extraStart != std::wstring::npos && wantsExtra) {
    path = {authorityEnd, extraStart - authorityEnd};
    extra = {extraStart, text.size() - extraStart};
  } else {
    path = {authorityEnd, text.size() - authorityEnd};
  }

  bool tooSmall = false;
  const wchar_t* base = url;
  const Part schemePart{0, schemeEnd};
  Give(base, schemePart, &components->lpszScheme, &components->dwSchemeLength, &tooSmall);
  Give(base, host, &components->lpszHostName, &components->dwHostNameLength, &tooSmall);
  Give(base, user, &components->lpszUserName, &components->dwUserNameLength, &tooSmall);
  Give(base, password, &components->lpszPassword, &components->dwPasswordLength, &tooSmall);
  Give(base, path, &components->lpszUrlPath, &components->dwUrlPathLength, &tooSmall);
  Give(base, extra, &components->lpszExtraInfo, &components->dwExtraInfoLength, &tooSmall);
  components->nScheme = schemeNumber;
  components->nPort = port;
  if (tooSmall) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
