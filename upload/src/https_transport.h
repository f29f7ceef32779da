// The upload requests: one synchronous HTTPS exchange per call, the reply body as text or the
// text "error" when anything fails. And the string and file helpers of the upload client.
#pragma once

#include <cstdint>
#include <string>

#include "win32.h"

namespace telemetrylink {

// Extra request lines by header type: 1 JSON, 2 JSON with the Basic credential, other plain text.
std::wstring headerLinesOfType(int headerType);

std::string HttpSSLPost(const std::string& server, uint16_t port, const std::string& path,
                        const std::string& body, int headerType);
std::string HttpSSLGet(const std::string& server, uint16_t port, const std::string& path);

std::string wideToUtf8(const std::wstring& text);
std::wstring utf8ToWide(const std::string& text);
// The caller frees the array with delete[].
wchar_t* ansiToWideArray(const std::string& text);
bool fileExists(const std::string& path);
void formatWinHttpError(DWORD code);
// The words for a WinHTTP error code; "" for a code without any.
const char* winHttpErrorText(DWORD code);

}  // namespace telemetrylink
