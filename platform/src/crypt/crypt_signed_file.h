// The bytes of a signed file: the content and the DER signature appended to it under the
// trailer that wintrust.h describes. Shared by the trust verification and the message reader so
// both read a file the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win32/types.h"

namespace plat {

struct AppendedSignature {
  std::string_view content;    // the signed bytes: everything before the signature
  std::string_view signature;  // the DER SignedData
};

// Null when the bytes end in no well-formed trailer (an unsigned file).
std::optional<AppendedSignature> SplitAppendedSignature(std::string_view bytes);

// All bytes of the file at a Windows path, or through an open file handle from its start.
// False for a missing file, a folder, a file too large to be a module, or a read error.
bool ReadFileAtPath(const wchar_t* windowsPath, std::string* bytes);
bool ReadOpenFile(HANDLE file, std::string* bytes);

}  // namespace plat
