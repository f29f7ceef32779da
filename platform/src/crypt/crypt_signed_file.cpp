/*
 * Loads a regular file whole and splits off the signature at its end. Path and handle both lead to
 * ReadAll, whose positioned reads leave the handle's own file offset alone. SplitAppendedSignature
 * works backwards from the trailer text to the record, the signature and the content. It returns
 * views, so the caller's bytes must outlive them.
 */
#include "crypt_signed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "file_descriptor.h"
#include "file_object.h"
#include "plat/machine.h"

namespace plat {
namespace {

constexpr std::string_view kTrailerMagic = "~Module signature appended~\n";
// algorithm, hash, key-id type, signer-name length, key-id length, 3 bytes padding, u32 BE size
constexpr size_t kRecordSize = 12;
constexpr uint8_t kPkcs7IdType = 2;
// Nothing that the machine loads comes near this; it bounds what one check may read into memory.
constexpr off_t kLargestFile = off_t{1} << 30;

bool ReadAll(int fd, std::string* bytes) {
  struct stat facts;
  // The size is checked before it decides how much memory is allocated.
  if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size > kLargestFile)
    return false;
  std::string content;
  content.resize(static_cast<size_t>(facts.st_size));
  size_t done = 0;
  while (done < content.size()) {
    ssize_t got = pread(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (got < 0)
      return false;
    if (got == 0)  // the file shrank while it was read; what was read is all there is
      break;
    done += static_cast<size_t>(got);
  }
  content.resize(done);
  *bytes = std::move(content);
  return true;
}

}  // namespace

std::optional<AppendedSignature> SplitAppendedSignature(std::string_view bytes) {
  // This also keeps the subtractions for recordAt from wrapping.
  if (bytes.size() < kTrailerMagic.size() + kRecordSize)
    return std::nullopt;
  if (bytes.substr(bytes.size() - kTrailerMagic.size()) != kTrailerMagic)
    return std::nullopt;
  const size_t recordAt = bytes.size() - kTrailerMagic.size() - kRecordSize;
  const auto* record = reinterpret_cast<const uint8_t*>(bytes.data() + recordAt);
  // Signer name and key id must be empty, because the signature is taken to end right where the
  // record starts.
  if (record[2] != kPkcs7IdType || record[3] != 0 || record[4] != 0)
    return std::nullopt;
  // In a file of 1540 bytes the record is at 1540 - 28 - 12 = 1500. Size bytes 00 00 01 F4 mean
  // 500, so the signature starts at 1000 and the content is the first 1000 bytes.
  const size_t signatureSize = (size_t{record[8]} << 24) | (size_t{record[9]} << 16) |
                               (size_t{record[10]} << 8) | size_t{record[11]};
  if (signatureSize == 0 || signatureSize > recordAt)
    return std::nullopt;
  const size_t signatureAt = recordAt - signatureSize;
  return AppendedSignature{bytes.substr(0, signatureAt), bytes.substr(signatureAt, signatureSize)};
}

bool ReadFileAtPath(const wchar_t* windowsPath, std::string* bytes) {
  if (windowsPath == nullptr || windowsPath[0] == L'\0')
    return false;
  std::string hostPath;
  try {
    hostPath = ToHostPath(windowsPath);
  } catch (...) {
    return false;
  }
  UniqueFd fd(open(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.valid() && ReadAll(fd.get(), bytes);
}

bool ReadOpenFile(HANDLE file, std::string* bytes) {
  std::shared_ptr<FileObject> object = LookupFile(file);
  return object != nullptr && object->canRead() && ReadAll(object->fd(), bytes);
}

}  // namespace plat
