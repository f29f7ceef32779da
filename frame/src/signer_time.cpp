// The signing time of a signature: from a PKCS #9 counter-signature's signing-time attribute, or
// from the GeneralizedTime inside an RFC 3161 time-stamp token, kept as local time.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frame/signer_check.h"
#include "signer_reading.h"
#include "win32/crypt.h"
#include "win32/format.h"
#include "win32/time.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr const char* kSigningTime = "1.2.840.113549.1.9.5";
constexpr uint32_t kOctetStringTag = 4;
constexpr uint32_t kGeneralizedTimeTag = 24;
constexpr uint32_t kLongestTimeText = 255;

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

// The offset applied is the one in force now, not the one on the date itself, so a winter signing
// time read in summer is shown with the summer offset.
bool ToLocalTime(const FILETIME& utc, SYSTEMTIME* local) {
  FILETIME localFileTime;
  return FileTimeToLocalFileTime(&utc, &localFileTime) &&
         FileTimeToSystemTime(&localFileTime, local);
}

// Stores the time and its text; false (nothing stored) when the text comes out empty.
bool StoreLocalTime(const SYSTEMTIME& local, SignatureInfo* info) {
  wchar_t text[260] = {};
  const int length =
      swprintf_s(text, 260, L"%04d/%02d/%02d %02d:%02d:%02d", local.wYear, local.wMonth, local.wDay,
                 local.wHour, local.wMinute, local.wSecond);
  if (length <= 0 || text[0] == L'\0')
    return false;
  // The earlier text goes first so that a second store does not leak it; signingTime must
  // therefore be null or a block that free accepts.
  std::free(info->signingTime);
  info->signingTime = signer::HeapText(text);
  info->localSigningTime = local;
  info->timeFound = 1;
  return true;
}

// Reads exactly count characters without a length check, so the caller must know that they are
// there.
bool Digits(const char* text, int count, int* value) {
  *value = 0;
  for (int i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

// "YYYYMMDDHHMMSS.fffZ", also without the fraction (the form most time-stamp authorities
// write) or with fewer or more fraction digits; milliseconds are the first three of them.
bool ParseGeneralizedTime(const char* text, size_t length, SYSTEMTIME* utc) {
  // Fifteen is fourteen digits and the Z, which keeps the fixed reads below inside the text.
  if (length < 15 || text[length - 1] != 'Z')
    return false;
  int year, month, day, hour, minute, second, millisecond = 0;
  if (!Digits(text, 4, &year) || !Digits(text + 4, 2, &month) || !Digits(text + 6, 2, &day) ||
      !Digits(text + 8, 2, &hour) || !Digits(text + 10, 2, &minute) ||
      !Digits(text + 12, 2, &second))
    return false;
  const size_t fractionEnd = length - 1;
  if (fractionEnd > 14) {
    // With fractionEnd 15 there is a dot but no digit, as in "20240131120000.Z", and that is
    // refused.
    if (text[14] != '.' || fractionEnd == 15)
      return false;
    int digit = 0;
    for (size_t i = 15; i < fractionEnd; ++i) {
      if (!Digits(text + i, 1, &digit))
        return false;
      // Offsets 15 to 17 make up the milliseconds; later digits are only checked to be digits.
      if (i < 18)
        millisecond = millisecond * 10 + digit;
    }
    // Scales a short fraction: ".5Z" has fractionEnd 16 and millisecond 5, and two rounds make it
    // 500.
    for (size_t i = fractionEnd; i < 18; ++i)
      millisecond *= 10;
  }
  // FILETIME starts at 1601. A day such as 31 February passes here and is refused later by
  // SystemTimeToFileTime.
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59)
    return false;
  *utc = SYSTEMTIME{
      static_cast<WORD>(year),   static_cast<WORD>(month),      0,
      static_cast<WORD>(day),    static_cast<WORD>(hour),       static_cast<WORD>(minute),
      static_cast<WORD>(second), static_cast<WORD>(millisecond)};
  return true;
}

}  // namespace

namespace signer {

// Clears the earlier time first, so timeFound stays 0 on every failing path; that is how a caller
// learns of a failure.
void ReadCounterSignatureTime(const BYTE* der, DWORD size, SignatureInfo* info) {
  info->timeFound = 0;
  info->localSigningTime = SYSTEMTIME{};
  DWORD needed = 0;
  // The first call only asks for the size. It exceeds the structure's own, since the decoded
  // attributes lie in the same block behind it and one free releases them all.
  if (!CryptDecodeObject(kEncoding, PKCS7_SIGNER_INFO, der, size, 0, nullptr, &needed) ||
      needed < sizeof(CMSG_SIGNER_INFO))
    return;
  std::unique_ptr<CMSG_SIGNER_INFO, FreeDeleter> counterSigner(
      static_cast<CMSG_SIGNER_INFO*>(std::malloc(needed)));
  if (!counterSigner ||
      !CryptDecodeObject(kEncoding, PKCS7_SIGNER_INFO, der, size, 0, counterSigner.get(), &needed))
    return;
  const CRYPT_ATTRIBUTES& attributes = counterSigner->AuthAttrs;
  for (DWORD i = 0; i < attributes.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = attributes.rgAttr[i];
    if (std::strcmp(attribute.pszObjId, kSigningTime) != 0 || attribute.cValue == 0)
      continue;
    FILETIME utc{};
    DWORD timeSize = sizeof utc;
    SYSTEMTIME local{};
    // An attribute that fails to decode or convert does not end the search; the next one is tried.
    if (CryptDecodeObject(kEncoding, szOID_RSA_signingTime, attribute.rgValue[0].pbData,
                          attribute.rgValue[0].cbData, 0, &utc, &timeSize) &&
        ToLocalTime(utc, &local) && StoreLocalTime(local, info))
      return;
  }
}

// Unlike the counter-signature reader, this leaves timeFound and the stored time as they were when
// the token cannot be read.
void ReadTimeStampTokenTime(const BYTE* der, DWORD size, SignatureInfo* info) {
  uint32_t octetsAt = 0, octetsLength = 0, errorOffset = 0;
  int32_t errorCode = 0;
  if (!ParseAsn1Element(kOctetStringTag, der, size, &octetsAt, &octetsLength, &errorOffset,
                        &errorCode))
    return;
  uint32_t timeAt = 0, timeLength = 0;
  if (!ParseAsn1Element(kGeneralizedTimeTag, der + octetsAt, octetsLength, &timeAt, &timeLength,
                        &errorOffset, &errorCode))
    return;
  if (timeLength >= kLongestTimeText + 1)
    return;
  SYSTEMTIME utc{}, local{};
  FILETIME fileTime{};
  // Each offset counts from the start of the span it was searched in, so the two add up: octetsAt
  // 60 and timeAt 40 read at der + 100. The text has no NUL, hence the explicit length.
  if (!ParseGeneralizedTime(reinterpret_cast<const char*>(der + octetsAt + timeAt), timeLength,
                            &utc) ||
      !SystemTimeToFileTime(&utc, &fileTime) || !ToLocalTime(fileTime, &local))
    return;
  StoreLocalTime(local, info);
}

}  // namespace signer
