// The plug-in base's answers of the signer check, on top of the trust verification.
#include <cstring>

#include "frame/base_zhf_plugin.h"
#include "frame/signer_check.h"
#include "plat/text.h"
#include "win32/files.h"

namespace {

const wchar_t* const kSignerNames[] = {L"Kovobyn Computer Inc.",
                                       L"KOVOBYN COMPUTER INCORPORATION"};

bool FileExists(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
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
  SignatureInfo info;
  if (!VerifyFileSignature(path, &info)) {
    FreeSignatureInfo(&info);
    return false;
  }
  bool trusted = false;
  if (info.subject != nullptr)
    for (const wchar_t* name : kSignerNames)
      trusted = trusted || plat::EqualsNoCase(std::wstring_view(info.subject), name);
  FreeSignatureInfo(&info);
  return trusted;
}

bool BaseZHFPlugin::GetSignatureInfo(const wchar_t* path, wchar_t signer[260],
                                     wchar_t serial[260], wchar_t signingTime[260]) {
  if (path == nullptr || !FileExists(path))
    return false;
  SignatureInfo info;
  if (!VerifyFileSignature(path, &info)) {
    FreeSignatureInfo(&info);
    return false;
  }
  CopyField(info.subject, signer);
  CopyField(info.serial, serial);
  CopyField(info.signingTime, signingTime);
  FreeSignatureInfo(&info);
  return true;
}
