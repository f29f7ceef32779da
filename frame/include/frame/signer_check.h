// The signer check: trust verification of a file's signature and the signer's details. The
// plug-in base answers IsKOVOSignature and GetSignatureInfo through these functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/types.h"

// Texts are heap copies of at most 260 characters (the NUL included), released together by
// FreeSignatureInfo. A text that would be longer is not stored: its field stays null.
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
// The record's status for a path that the check refuses to read: longer than 259 characters,
// since a shortened path would name another file than the one the caller uses.
inline constexpr HRESULT kSignerPathTooLong = static_cast<HRESULT>(0x800700CEu);

// Paths are Windows paths of at most 259 characters, after an optional leading "\??\".
bool VerifyFileSignature(const wchar_t* path, SignatureInfo* info);
bool GetSignerInfo(const wchar_t* path, SignatureInfo* info);
void FreeSignatureInfo(SignatureInfo* info);

// The check of a file that the caller holds open (a handle of CreateFileW with read access): the
// bytes are read through the handle, so the answer is about the very file that the caller then
// uses, whatever its name names meanwhile.
bool VerifyOpenFileSignature(HANDLE file, SignatureInfo* info);

// Finds the first primitive element whose tag (its low 6 bits) is `wanted` in a walk over DER
// headers that steps into constructed elements. Error codes: -1 no data or no match, -2 a header
// cut short, -4 a NULL with content, -5 an object identifier past the end, -7 length bytes past
// the end (or more than 4 of them), -8 content past the end, -9 a constructed element's length
// bytes past the end; an unknown tag gives that tag as the code and its position as the offset.
bool ParseAsn1Element(uint32_t wanted, const uint8_t* data, uint32_t length,
                      uint32_t* contentOffset, uint32_t* contentLength, uint32_t* errorOffset,
                      int32_t* errorCode);

// The maker's signer names that IsKOVOSignature accepts (compared without regard to case): the
// REG_MULTI_SZ value "SignerNames" of HKLM "SOFTWARE\KOVO\SignerCheck" (64-bit view), or
// "Kovobyn Computer Inc." and "KOVOBYN COMPUTER INCORPORATION" when there is no such value. A
// value of another type, or one without a name, accepts no signer: a broken setting never
// widens the check.
std::vector<std::wstring> KOVOSignerNames();
bool IsKOVOSignerName(const wchar_t* subject);

// Checks that the file at `path` carries a trusted signature of one of the maker's signer names
// and loads that same file: it is opened once, its bytes are checked through the open handle and
// the module is loaded from the handle, so a file put in its place after the check is never
// loaded. Null (with the last error set) when the file is missing, unsigned, signed by another
// signer or does not load. FreeLibrary frees it as any loaded module.
HMODULE LoadKOVOSignedLibrary(const wchar_t* path);
