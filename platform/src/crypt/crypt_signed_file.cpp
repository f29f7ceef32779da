/*
 * Finds a signature appended to a file by working backwards from a fixed-size trailer, and reads
 * the signed bytes in front of it. SplitAppendedSignature does this over bytes in memory and
 * SignedFile over a descriptor; both use SignatureSizeOf, so they accept the same layout of
 * content, signature, record and magic. AtPath and OfHandle set fd_ once the file has proved
 * regular and within the size limit, and reads fail while it is -1. ReadTail comes first, since
 * its contentSize tells ForEachContentPiece where to stop.
 */
#include "crypt_signed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "file_object.h"
#include "plat/machine.h"

namespace plat {
namespace {

constexpr std::string_view kTrailerMagic = "~Module signature appended~\n";
// algorithm, hash, key-id type, signer-name length, key-id length, 3 bytes padding, u32 BE size
constexpr size_t kRecordSize = 12;
// 28 bytes of magic and the 12-byte record make 40, so the signature of a 1000-byte file ends at
// offset 960.
constexpr size_t kTrailerSize = kTrailerMagic.size() + kRecordSize;
constexpr uint8_t kPkcs7IdType = 2;
// Nothing that the machine loads comes near this; it bounds what one check may read.
constexpr off_t kLargestFile = off_t{1} << 30;
// Large enough that the reads cost little next to the digest, small enough to stay in cache.
constexpr size_t kPieceSize = size_t{128} << 10;

// The signature's size from a trailer, or 0 when the bytes are no trailer.
size_t SignatureSizeOf(std::string_view trailer) {
  if (trailer.size() != kTrailerSize || trailer.substr(kRecordSize) != kTrailerMagic)
    return 0;
  const auto* record = reinterpret_cast<const uint8_t*>(trailer.data());
  if (record[2] != kPkcs7IdType || record[3] != 0 || record[4] != 0)
    return 0;
  // Big-endian: the bytes 00 00 05 DC give 1500. Each byte is widened before its shift, because
  // 0x80 or more shifted by 24 does not fit an int.
  return (size_t{record[8]} << 24) | (size_t{record[9]} << 16) | (size_t{record[10]} << 8) |
         size_t{record[11]};
}

bool ReadExactly(int fd, uint64_t at, char* into, size_t size) {
  size_t done = 0;
  while (done < size) {
    // pread leaves the descriptor's own offset alone, so reading through a caller's handle does
    // not move its file pointer. It may return less than asked, hence the loop; 0 means that the
    // file ended early.
    const ssize_t got = pread(fd, into + done, size - done, static_cast<off_t>(at + done));
    if (got <= 0)
      return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool SizeOfRegularFile(int fd, uint64_t* size) {
  struct stat facts;
  if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size > kLargestFile)
    return false;
  *size = static_cast<uint64_t>(facts.st_size);
  return true;
}

}  // namespace

std::optional<AppendedSignature> SplitAppendedSignature(std::string_view bytes) {
  if (bytes.size() < kTrailerSize)
    return std::nullopt;
  const size_t recordAt = bytes.size() - kTrailerSize;
  const size_t signatureSize = SignatureSizeOf(bytes.substr(recordAt));
  // The size comes from the file itself, so it is checked before the subtraction: with recordAt
  // 960, a size of 961 would wrap around.
  if (signatureSize == 0 || signatureSize > recordAt)
    return std::nullopt;
  const size_t signatureAt = recordAt - signatureSize;
  return AppendedSignature{bytes.substr(0, signatureAt), bytes.substr(signatureAt, signatureSize)};
}

SignedFile SignedFile::AtPath(const wchar_t* windowsPath) {
  SignedFile file;
  if (windowsPath == nullptr || windowsPath[0] == L'\0')
    return file;
  std::string hostPath;
  try {
    hostPath = ToHostPath(windowsPath);
  } catch (...) {
    return file;
  }
  file.owned_ = UniqueFd(open(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.owned_.valid() && SizeOfRegularFile(file.owned_.get(), &file.size_))
    file.fd_ = file.owned_.get();
  return file;
}

SignedFile SignedFile::OfHandle(HANDLE handle) {
  SignedFile file;
  // The shared reference keeps the FileObject alive, and with it the descriptor that fd_ only
  // borrows.
  file.object_ = LookupFile(handle);
  if (file.object_ != nullptr && file.object_->canRead() &&
      SizeOfRegularFile(file.object_->fd(), &file.size_))
    file.fd_ = file.object_->fd();
  return file;
}

SignedFile::~SignedFile() = default;
SignedFile::SignedFile(SignedFile&&) noexcept = default;

TailResult SignedFile::ReadTail(SignatureTail* tail) const {
  if (fd_ < 0)
    return TailResult::kReadError;
  if (size_ < kTrailerSize)
    return TailResult::kUnsigned;
  std::string trailer(kTrailerSize, '\0');
  const uint64_t recordAt = size_ - kTrailerSize;
  if (!ReadExactly(fd_, recordAt, trailer.data(), trailer.size()))
    return TailResult::kReadError;
  const size_t signatureSize = SignatureSizeOf(trailer);
  if (signatureSize == 0 || signatureSize > recordAt)
    return TailResult::kUnsigned;
  // In a 1000-byte file with a 300-byte signature, recordAt is 960 and contentSize 660, so the
  // signature fills offsets 660 to 959.
  tail->contentSize = recordAt - signatureSize;
  tail->signature.resize(signatureSize);
  if (!ReadExactly(fd_, tail->contentSize, tail->signature.data(), signatureSize))
    return TailResult::kReadError;
  return TailResult::kSigned;
}

bool SignedFile::ForEachContentPiece(
    uint64_t size, const std::function<void(const unsigned char*, size_t)>& take) const {
  if (fd_ < 0)
    return false;
  std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(size, kPieceSize)));
  for (uint64_t done = 0; done < size;) {
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size - done, piece.size()));
    if (!ReadExactly(fd_, done, piece.data(), wanted))
      return false;
    // The buffer is reused for the next piece, so `take` must finish with the bytes before it
    // returns. 300000 bytes arrive as 131072, 131072 and 37856.
    take(reinterpret_cast<const unsigned char*>(piece.data()), wanted);
    done += wanted;
  }
  return true;
}

}  // namespace plat
