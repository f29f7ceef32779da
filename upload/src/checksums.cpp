#include "checksums.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "event_trace.h"
#include "https_transport.h"
#include "win32.h"

namespace telemetrylink {
namespace {

// Writes the high half of each byte first, so 0xA7 becomes "a7" and 16 bytes give 32 digits.
std::string HexDigits(const BYTE* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// One object hashes one message: once Digits has read the value, CryptoAPI accepts no more data
// for that hash.
class HashSession {
 public:
  HashSession() {
    // CRYPT_VERIFYCONTEXT asks for no stored key container, which hashing does not need.
    if (!CryptAcquireContextW(&provider_, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
      std::printf("CryptAcquireContext failed: %u\n", GetLastError());
      provider_ = 0;
      return;
    }
    if (!CryptCreateHash(provider_, CALG_MD5, 0, 0, &hash_))
      hash_ = 0;
  }
  ~HashSession() {
    // The hash belongs to the provider, so it is destroyed before the provider is released. Zero
    // marks a handle that was not obtained.
    if (hash_ != 0)
      CryptDestroyHash(hash_);
    if (provider_ != 0)
      CryptReleaseContext(provider_, 0);
  }
  // A copy would release the same two handles a second time.
  HashSession(const HashSession&) = delete;
  HashSession& operator=(const HashSession&) = delete;

  bool ok() const { return hash_ != 0; }
  bool Add(const void* data, size_t size) {
    if (CryptHashData(hash_, static_cast<const BYTE*>(data), static_cast<DWORD>(size), 0))
      return true;
    std::printf("CryptHashData failed: %u\n", GetLastError());
    return false;
  }
  std::string Digits() {
    BYTE value[16] = {};
    DWORD size = sizeof(value);
    // size goes in as the room in value and comes back as the digest's length, 16 for MD5. A
    // failure gives an empty text.
    if (!CryptGetHashParam(hash_, HP_HASHVAL, value, &size, 0)) {
      std::printf("CryptGetHashParam failed: %u\n", GetLastError());
      return {};
    }
    return HexDigits(value, size);
  }

 private:
  HCRYPTPROV provider_ = 0;
  HCRYPTHASH hash_ = 0;
};

}  // namespace

std::optional<std::string> createMD5forFile(const std::string& path) {
  traceVerbose("createMD5 path: %s", path.c_str());
  const ScopedKernelHandle file(CreateFileW(utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                                            nullptr));
  if (!file)
    return std::nullopt;
  HashSession hash;
  if (!hash.ok())
    return std::nullopt;
  BYTE block[1024];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.Get(), block, sizeof(block), &read, nullptr)) {
      std::printf("ReadFile failed: %u\n", GetLastError());
      return std::nullopt;
    }
    if (read == 0)
      break;
    if (!hash.Add(block, read))
      return std::nullopt;
  }
  const std::string digits = hash.Digits();
  if (!digits.empty())
    traceVerbose("MD5 is: %s", digits.c_str());
  traceVerbose("createMD5forFile md5 is: %s", digits.c_str());
  return digits;
}

std::optional<std::string> md5OfBytes(std::string_view bytes) {
  HashSession hash;
  if (!hash.ok() || !hash.Add(bytes.data(), bytes.size()))
    return std::nullopt;
  std::string digits = hash.Digits();
  // Digits reports a failure as an empty text, which becomes "no value" here.
  if (digits.empty())
    return std::nullopt;
  return digits;
}

void appendBase64(std::string_view bytes, std::string* out) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string& text = *out;
  text.reserve(text.size() + (bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = static_cast<uint8_t>(bytes[i]) << 16 |
                           static_cast<uint8_t>(bytes[i + 1]) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
    text += kAlphabet[group >> 18];
    text += kAlphabet[group >> 12 & 63];
    text += kAlphabet[group >> 6 & 63];
    text += kAlphabet[group & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    text += kAlphabet[group >> 18];
    text += kAlphabet[group >> 12 & 63];
    text += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t group = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1])
                                                                      << 8;
    text += kAlphabet[group >> 18];
    text += kAlphabet[group >> 12 & 63];
    text += kAlphabet[group >> 6 & 63];
    text += '=';
  }
}

std::optional<EncodedChunk> encodeFileChunk(HANDLE file, int64_t offset, int64_t length,
                                            size_t room) {
  if (offset < 0 || length < 0)
    return std::nullopt;
  LARGE_INTEGER start{};
  start.QuadPart = offset;
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
    return std::nullopt;
  HashSession hash;
  if (!hash.ok())
    return std::nullopt;
  EncodedChunk chunk;
  chunk.text.reserve(static_cast<size_t>((length + 2) / 3 * 4) + room);
  // A multiple of 3, so that only the last piece can end in padding.
  char piece[3 * 16384];
  for (int64_t left = length; left > 0;) {
    const DWORD wanted =
        static_cast<DWORD>(std::min<int64_t>(left, static_cast<int64_t>(sizeof(piece))));
    DWORD read = 0;
    if (!ReadFile(file, piece, wanted, &read, nullptr) || read != wanted ||
        !hash.Add(piece, wanted))
      return std::nullopt;
    appendBase64(std::string_view(piece, static_cast<size_t>(wanted)), &chunk.text);
    left -= wanted;
  }
  chunk.checksum = hash.Digits();
  if (chunk.checksum.empty())
    return std::nullopt;
  return chunk;
}

std::string base64Encode(std::string_view bytes) {
  std::string text;
  appendBase64(bytes, &text);
  return text;
}

std::string base64_FileEncode(const std::string& path) {
  traceVerbose("[base64_FileEncode] Start filename: %s", path.c_str());
  const ScopedKernelHandle file(CreateFileW(utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                                            nullptr));
  if (!file)
    return " ";
  traceVerbose("[base64_FileEncode] File not null ");
  LARGE_INTEGER total{};
  if (!GetFileSizeEx(file.Get(), &total))
    total.QuadPart = 0;
  std::string bytes(static_cast<size_t>(total.QuadPart), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD read = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!ReadFile(file.Get(), bytes.data() + done, wanted, &read, nullptr) || read == 0)
      break;
    done += read;
  }
  if (done != bytes.size()) {
    traceVerbose("[base64_FileEncode] result != totalsize ");
    bytes.resize(done);
  }
  std::string text = base64Encode(bytes);
  traceVerbose("[base64_FileEncode] End ");
  return text;
}

}  // namespace telemetrylink
