// CryptDecodeObject for the attributes that a signature carries: the program's opus info, a
// counter-signer's information and a signing time.
#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include <cstring>
#include <string>

#include "crypt_der.h"
#include "crypt_flat_buffer.h"
#include "crypt_signer_info.h"
#include "kovo/openssl_handles.h"
#include "plat/text.h"
#include "win32/crypt.h"

namespace {

using plat::FlatBuffer;
namespace der = plat::der;

// The numbered structure type of a signer information (its name is OpenSSL's type here).
const LPCSTR kSignerInfoType = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(500));
// Whole identifier bytes, as der::Element::tag holds them: SEQUENCE is number 0x10 with the
// constructed bit 0x20 set, which gives 0x30.
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kOctetString = 0x04;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool IsType(LPCSTR structType, LPCSTR wanted) {
  // A value below 0x10000 is a number carried in the pointer, such as 500 for a signer
  // information, and is compared as a number. The second test keeps strcmp from reading at such an
  // address: a structType of 500 checked against an OID string gives false before strcmp runs.
  if (reinterpret_cast<uintptr_t>(wanted) < 0x10000)
    return structType == wanted;
  return reinterpret_cast<uintptr_t>(structType) >= 0x10000 && std::strcmp(structType, wanted) == 0;
}

// SpcString: [0] BMPString (UTF-16 big-endian) or [1] IA5String, both implicit.
bool ReadSpcString(der::Reader* reader, std::wstring* text) {
  der::Element element;
  if (reader->NextIf(0x80, &element)) {
    // Each UTF-16 unit takes two bytes, so an odd length is malformed, and the loop below relies
    // on this when it reads i + 1. The bytes 00 41 become the unit 0x0041, "A".
    if (element.length % 2 != 0)
      return false;
    std::u16string units;
    for (size_t i = 0; i < element.length; i += 2)
      units.push_back(static_cast<char16_t>((element.content[i] << 8) | element.content[i + 1]));
    *text = plat::FromUtf16(units);
    return true;
  }
  if (reader->NextIf(0x81, &element)) {
    *text = plat::FromUtf8(
        std::string_view(reinterpret_cast<const char*>(element.content), element.length));
    return true;
  }
  return false;
}

// SpcLink: [0] IMPLICIT IA5String url, [1] IMPLICIT SpcSerializedObject, [2] EXPLICIT SpcString.
bool PutLink(der::Reader* reader, FlatBuffer* out, size_t pointerField) {
  // The structure is reserved and linked before its content is checked. When a later check fails,
  // the half-filled block is dropped, because CryptDecodeObject copies nothing out after a false
  // result.
  const size_t link = out->AddStruct<SPC_LINK>();
  out->Point(pointerField, link);
  der::Element element;
  if (reader->NextIf(0x80, &element)) {
    out->Put(link + offsetof(SPC_LINK, dwLinkChoice), DWORD{SPC_URL_LINK_CHOICE});
    std::wstring url = plat::FromUtf8(
        std::string_view(reinterpret_cast<const char*>(element.content), element.length));
    out->Point(link + offsetof(SPC_LINK, pwszUrl), out->AddWide(url));
    return true;
  }
  if (reader->NextIf(0xA1, &element)) {
    der::Reader inside = der::ContentOf(element);
    der::Element classId, data;
    // Both octet strings must be there in this order with nothing after them, and the length check
    // is what lets the loop below read 16 bytes of the class id.
    if (!inside.NextIf(kOctetString, &classId) || classId.length != 16 ||
        !inside.NextIf(kOctetString, &data) || !inside.AtEnd())
      return false;
    out->Put(link + offsetof(SPC_LINK, dwLinkChoice), DWORD{SPC_MONIKER_LINK_CHOICE});
    const size_t moniker = link + offsetof(SPC_LINK, Moniker);
    // The class id is copied in its encoded byte order, without swapping any part of it.
    for (size_t i = 0; i < 16; ++i)
      out->Put(moniker + offsetof(SPC_SERIALIZED_OBJECT, ClassId) + i, classId.content[i]);
    out->PutBlob(moniker + offsetof(SPC_SERIALIZED_OBJECT, SerializedData), data.content,
                 data.length);
    return true;
  }
  if (reader->NextIf(0xA2, &element)) {
    der::Reader inside = der::ContentOf(element);
    std::wstring file;
    if (!ReadSpcString(&inside, &file) || !inside.AtEnd())
      return false;
    out->Put(link + offsetof(SPC_LINK, dwLinkChoice), DWORD{SPC_FILE_LINK_CHOICE});
    out->Point(link + offsetof(SPC_LINK, pwszFile), out->AddWide(file));
    return true;
  }
  return false;
}

// SpcSpOpusInfo ::= SEQUENCE { programName [0] EXPLICIT SpcString OPTIONAL,
//   moreInfo [1] EXPLICIT SpcLink OPTIONAL, publisherInfo [2] EXPLICIT SpcLink OPTIONAL }
bool DecodeOpusInfo(const BYTE* encoded, DWORD size, FlatBuffer* out) {
  der::Reader outer(encoded, size);
  der::Element sequence;
  // Exactly one SEQUENCE must fill the input. An empty one (30 00) still succeeds and leaves a
  // zeroed structure whose pointers are all null.
  if (!outer.NextIf(kSequence, &sequence) || !outer.AtEnd())
    return false;
  const size_t info = out->AddStruct<SPC_SP_OPUS_INFO>();
  der::Reader fields = der::ContentOf(sequence);
  der::Element field;
  if (fields.NextIf(0xA0, &field)) {
    der::Reader inside = der::ContentOf(field);
    std::wstring name;
    if (!ReadSpcString(&inside, &name) || !inside.AtEnd())
      return false;
    out->Point(info + offsetof(SPC_SP_OPUS_INFO, pwszProgramName), out->AddWide(name));
  }
  // The two links differ only in tag and target field. NextIf consumes nothing on a mismatch, so
  // an absent link is skipped, while links in the wrong order fail: with A2 before A1, the A1
  // element is left over and the final AtEnd is false.
  const struct {
    uint8_t tag;
    size_t field;
  } links[] = {{0xA1, offsetof(SPC_SP_OPUS_INFO, pMoreInfo)},
               {0xA2, offsetof(SPC_SP_OPUS_INFO, pPublisherInfo)}};
  for (const auto& link : links) {
    if (!fields.NextIf(link.tag, &field))
      continue;
    der::Reader inside = der::ContentOf(field);
    if (!PutLink(&inside, out, info + link.field) || !inside.AtEnd())
      return false;
  }
  return fields.AtEnd();
}

bool DecodeSignerInfo(const BYTE* encoded, DWORD size, FlatBuffer* out) {
  const unsigned char* next = encoded;
  // d2i moves next past what it parsed, so comparing it with the end of the input refuses trailing
  // bytes. Clearing the error queue keeps a failed parse from showing up in a later OpenSSL call
  // on this thread.
  kovo::ossl::SignerInfo signer(d2i_PKCS7_SIGNER_INFO(nullptr, &next, static_cast<long>(size)));
  ERR_clear_error();
  return signer && next == encoded + size && plat::FlattenSignerInfo(signer.get(), out);
}

bool DecodeTime(const BYTE* encoded, DWORD size, FlatBuffer* out) {
  const unsigned char* next = encoded;
  kovo::ossl::Time time(d2i_ASN1_TIME(nullptr, &next, static_cast<long>(size)));
  ERR_clear_error();
  struct tm parts {};
  if (!time || next != encoded + size || ASN1_TIME_to_tm(time.get(), &parts) != 1)
    return false;
  // timegm reads the fields as UTC; mktime would shift the result by the local time zone.
  const int64_t seconds = static_cast<int64_t>(timegm(&parts));
  // FILETIME starts at 1601, which is 11644473600 seconds before the Unix epoch. An earlier time
  // would turn negative and wrap in the unsigned conversion below.
  if (seconds < -11644473600ll)
    return false;
  // Seconds become ticks of 100 nanoseconds. For 1970-01-01 the sum is 11644473600 and the ticks
  // are 116444736000000000, stored as low half 0xD53E8000 and high half 0x019DB1DE.
  const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600ll) * 10000000ull;
  FILETIME fileTime{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  out->Put(out->AddStruct<FILETIME>(), fileTime);
  return true;
}

}  // namespace

BOOL CryptDecodeObject(DWORD, LPCSTR structType, const BYTE* encoded, DWORD encodedSize, DWORD,
                       void* structInfo, DWORD* structInfoSize) {
  // structInfo may be null, since that is how a caller asks for the size. The upper limit keeps
  // encodedSize within the signed length that the d2i calls take.
  if (structType == nullptr || encoded == nullptr || structInfoSize == nullptr ||
      encodedSize > 0x7FFFFFFF)
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  // The block is built with standard containers that may throw, and the catch below turns this
  // into a Windows error so that no exception reaches the caller.
  try {
    FlatBuffer out;
    bool decoded = false;
    if (IsType(structType, SPC_SP_OPUS_INFO_OBJID))
      decoded = DecodeOpusInfo(encoded, encodedSize, &out);
    else if (IsType(structType, kSignerInfoType))
      decoded = DecodeSignerInfo(encoded, encodedSize, &out);
    else if (IsType(structType, szOID_RSA_signingTime) || IsType(structType, PKCS_UTC_TIME))
      decoded = DecodeTime(encoded, encodedSize, &out);
    else
      return Fail(ERROR_FILE_NOT_FOUND);
    if (!decoded)
      return Fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return out.CopyOut(structInfo, structInfoSize);
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}
