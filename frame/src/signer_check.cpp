// The trust verification under the signer check. Until the WinTrust and Crypt32 verification is
// in place, every file reports as not signed, so a caller never loads or starts anything on the
// strength of an unverified file.
#include <cstdlib>
#include <cstring>

#include "frame/signer_check.h"

bool VerifyFileSignature(const wchar_t* path, SignatureInfo* info) {
  if (path == nullptr || info == nullptr)
    return false;
  std::memset(info, 0, sizeof *info);
  if (path[0] == L'\0')
    return false;
  info->status = static_cast<uint32_t>(kTrustNoSignature);
  return false;
}

bool GetSignerInfo(const wchar_t* path, SignatureInfo* info) {
  if (path == nullptr || info == nullptr)
    return false;
  return false;
}

void FreeSignatureInfo(SignatureInfo* info) {
  if (info == nullptr)
    return;
  wchar_t** texts[] = {&info->subject,       &info->subjectEmail,      &info->subjectUrl,
                       &info->issuer,        &info->issuerDisplayName, &info->programName,
                       &info->publisherLink, &info->moreInfoLink,      &info->serial,
                       &info->signingTime};
  for (wchar_t** text : texts) {
    std::free(*text);
    *text = nullptr;
  }
}
