// The plug-in base's answers of the signer check, on top of the trust verification.
#include <cstring>

#include "frame/base_zhf_plugin.h"
#include "frame/signer_check.h"
#include "signer_reading.h"
#include "win32/files.h"

namespace {

// The file that the check will read: the path without a leading "\??\".
bool FileExists(const wchar_t* path) {
  std::wstring checked;
  if (!signer::CheckedPath(path, &checked))
    return false;
  const DWORD attributes = GetFileAttributesW(checked.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Copies at most 259 characters and the NUL.
void CopyField(const wchar_t* text, wchar_t* out) {
  if (out == nullptr)
    return;
  size_t length = text != nullptr ? std::wcslen(text) : 0;
  if (length > 259)
    length = 259;
  if (length != 0)
    std::wmemcpy(out, text, length);
  out[length] = L'\0';
}

}  // namespace

bool BaseZHFPlugin::IsKOVOSignature(const wchar_t* path) {
  if (path == nullptr || !FileExists(path))
    return false;
  signer::SignatureRecord record;
  if (!VerifyFileSignature(path, record.get()))
    return false;
  return IsKOVOSignerName(record->subject);
}

bool BaseZHFPlugin::GetSignatureInfo(const wchar_t* path, wchar_t signer[260], wchar_t serial[260],
                                     wchar_t signingTime[260]) {
  if (path == nullptr || !FileExists(path))
    return false;
  signer::SignatureRecord record;
  if (!VerifyFileSignature(path, record.get()))
    return false;
  CopyField(record->subject, signer);
  CopyField(record->serial, serial);
  CopyField(record->signingTime, signingTime);
  return true;
}
