// The signer check: trust verification of a file's signature and the signer's details. The
// plug-in base answers IsKOVOSignature and GetSignatureInfo through these functions.
#pragma once

#include <cstdint>

#include "win32/types.h"

// Texts are heap copies of at most 260 characters, released together by FreeSignatureInfo.
struct SignatureInfo {
  uint32_t status;  // 0, or the trust-verification result when it failed
  wchar_t* subject;
  wchar_t* subjectEmail;
  wchar_t* subjectUrl;
  wchar_t* issuer;
  wchar_t* issuerDisplayName;
  wchar_t* programName;
  wchar_t* publisherLink;
  wchar_t* moreInfoLink;
  wchar_t* serial;
  wchar_t* signingTime;
  uint32_t timeFound;
  SYSTEMTIME localSigningTime;
};

// The trust result of a file that carries no signature.
inline constexpr HRESULT kTrustNoSignature = static_cast<HRESULT>(0x800B0100u);

bool VerifyFileSignature(const wchar_t* path, SignatureInfo* info);
bool GetSignerInfo(const wchar_t* path, SignatureInfo* info);
void FreeSignatureInfo(SignatureInfo* info);
