// MD5 checksums (32 lower-case hex digits, CryptoAPI) and RFC 4648 base64 of files and of bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "win32.h"

namespace telemetrylink {

// None when the file cannot be read or hashing fails.
std::optional<std::string> createMD5forFile(const std::string& path);
std::optional<std::string> md5OfBytes(std::string_view bytes);

// The base64 text of the whole file, or " " (one blank) when it cannot be opened.
std::string base64_FileEncode(const std::string& path);
std::string base64Encode(std::string_view bytes);
// Appends the base64 text of `bytes` to `text`.
void appendBase64(std::string_view bytes, std::string* text);

// One chunk of a file as it is sent: its MD5 and its base64 text.
struct EncodedChunk {
  std::string checksum;
  std::string text;
};
// Reads `length` bytes of the open `file` from `offset` in small pieces, hashing and encoding each
// as it comes, so the chunk's bytes are never held whole; the text gets `room` bytes of spare
// capacity for what the caller adds around it. None when the file has fewer bytes or hashing fails.
std::optional<EncodedChunk> encodeFileChunk(HANDLE file, int64_t offset, int64_t length,
                                            size_t room);

}  // namespace telemetrylink
