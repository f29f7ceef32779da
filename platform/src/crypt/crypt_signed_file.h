// The bytes of a signed file: the content and the DER signature appended to it under the
// trailer that wintrust.h describes. Shared by the trust verification and the message reader so
// both read a file the same way. A check reads the signature alone and passes over the content
// in pieces, so it never holds a copy of a whole module.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "file_descriptor.h"
#include "win32/types.h"

namespace plat {

class FileObject;

struct AppendedSignature {
  std::string_view content;    // the signed bytes: everything before the signature
  std::string_view signature;  // the DER SignedData
};

// Null when the bytes end in no well-formed trailer (an unsigned file).
std::optional<AppendedSignature> SplitAppendedSignature(std::string_view bytes);

// Where the signed bytes of a file end, and its signature.
struct SignatureTail {
  uint64_t contentSize = 0;
  std::string signature;
};

enum class TailResult { kSigned, kUnsigned, kReadError };

// A file that a check reads: opened at a Windows path, or the open file behind a handle, which
// is read from its start whatever the handle's file pointer says.
class SignedFile {
 public:
  static SignedFile AtPath(const wchar_t* windowsPath);
  static SignedFile OfHandle(HANDLE file);
  ~SignedFile();
  SignedFile(SignedFile&&) noexcept;
  SignedFile& operator=(SignedFile&&) = delete;
  SignedFile(const SignedFile&) = delete;
  SignedFile& operator=(const SignedFile&) = delete;

  // False for a missing file, a folder, a file too large to be a module or a handle without read
  // access.
  bool readable() const { return fd_ >= 0; }
  TailResult ReadTail(SignatureTail* tail) const;
  // Hands the first `size` bytes to `take` in order, a piece at a time. False on a read error, or
  // when the file ends before `size` bytes (it shrank after its tail was read).
  bool ForEachContentPiece(uint64_t size,
                           const std::function<void(const unsigned char*, size_t)>& take) const;

 private:
  SignedFile() = default;
  UniqueFd owned_;
  std::shared_ptr<FileObject> object_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace plat
