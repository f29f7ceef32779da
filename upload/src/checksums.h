// MD5 checksums (32 lower-case hex digits, CryptoAPI) and RFC 4648 base64 of files and of bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telemetrylink {

// None when the file cannot be read or hashing fails.
std::optional<std::string> createMD5forFile(const std::string& path);
std::optional<std::string> md5OfBytes(std::string_view bytes);

// The base64 text of the whole file, or " " (one blank) when it cannot be opened.
std::string base64_FileEncode(const std::string& path);
std::string base64Encode(std::string_view bytes);

}  // namespace telemetrylink
