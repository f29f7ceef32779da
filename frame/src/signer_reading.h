// The pieces of the signer check shared by its source files.
#pragma once

#include <string>
#include <string_view>

#include "frame/signer_check.h"
#include "win32/types.h"

namespace signer {

// The texts of a record are at most 260 characters with the NUL; null for anything longer.
inline constexpr size_t kLongestText = 259;

// A heap copy that FreeSignatureInfo releases, or null when the text is empty or too long.
wchar_t* HeapText(std::wstring_view text);

// The path that the check reads: without a leading "\??\", refused (false) when empty or longer
// than kLongestText characters, as a shortened path would name another file.
bool CheckedPath(const wchar_t* path, std::wstring* checked);

// GetSignerInfo's steps over a CryptQueryObject source (a path or the bytes of an open file).
bool ReadSignerDetails(DWORD objectType, const void* object, SignatureInfo* info);

// The signing time of a counter-signature or an RFC 3161 time stamp, as the record keeps it.
void ReadCounterSignatureTime(const BYTE* der, DWORD size, SignatureInfo* info);
void ReadTimeStampTokenTime(const BYTE* der, DWORD size, SignatureInfo* info);

// Owns a record and releases its texts on every way out.
class SignatureRecord {
 public:
  SignatureRecord() = default;
  ~SignatureRecord() { FreeSignatureInfo(&info_); }
  SignatureRecord(const SignatureRecord&) = delete;
  SignatureRecord& operator=(const SignatureRecord&) = delete;
  SignatureInfo* get() { return &info_; }
  SignatureInfo* operator->() { return &info_; }

 private:
  SignatureInfo info_{};
};

}  // namespace signer
