// GetSignerInfo: the signer's details from the file's embedded signed message: the opus info of
// the authenticated attributes, the signer certificate's names and serial, and the signing time
// of the first counter-signature or time stamp among the unauthenticated attributes.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "frame/signer_check.h"
#include "signer_reading.h"
#include "win32/crypt.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr const char* kOpusInfo = "1.3.6.1.4.1.311.2.1.12";
constexpr const char* kCounterSignature = "1.2.840.113549.1.9.6";
constexpr const char* kTimeStampToken = "1.3.6.1.4.1.311.3.3.1";

// Releases blocks obtained from malloc, including the variable-sized structures that the crypt
// calls fill.
struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
template <typename T>
using HeapBlock = std::unique_ptr<T, FreeDeleter>;

// unique_ptr calls these closers only for a non-null handle, so they need no test of their own.
struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
struct MessageCloser {
  void operator()(void* message) const { CryptMsgClose(message); }
};
struct ContextFreer {
  void operator()(const CERT_CONTEXT* context) const { CertFreeCertificateContext(context); }
};

HeapBlock<CMSG_SIGNER_INFO> FirstSigner(HCRYPTMSG message) {
  DWORD size = 0;
  // The first call asks only for the size. It exceeds the structure itself, because the data its
  // pointers refer to lies in the same block; that is why one free releases it all.
  if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) || size == 0)
    return nullptr;
  HeapBlock<CMSG_SIGNER_INFO> signer(static_cast<CMSG_SIGNER_INFO*>(std::malloc(size)));
  if (!signer || !CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, signer.get(), &size))
    return nullptr;
  return signer;
}

template <typename T>
HeapBlock<T> Decode(LPCSTR type, const CRYPT_ATTR_BLOB& value) {
  DWORD size = 0;
  // A size below that of T would leave members of the structure outside the block, so it counts as
  // a failure.
  if (!CryptDecodeObject(kEncoding, type, value.pbData, value.cbData, 0, nullptr, &size) ||
      size < sizeof(T))
    return nullptr;
  HeapBlock<T> decoded(static_cast<T*>(std::malloc(size)));
  if (!decoded ||
      !CryptDecodeObject(kEncoding, type, value.pbData, value.cbData, 0, decoded.get(), &size))
    return nullptr;
  // Pointers inside the decoded structure lead into this block, so texts must be copied out before
  // it is released.
  return decoded;
}

// A link counts when it is a URL or a file link.
wchar_t* LinkText(const SPC_LINK* link) {
  // Both links of the opus info are optional and may be null.
  if (link == nullptr)
    return nullptr;
  if (link->dwLinkChoice == SPC_URL_LINK_CHOICE && link->pwszUrl != nullptr)
    return signer::HeapText(link->pwszUrl);
  if (link->dwLinkChoice == SPC_FILE_LINK_CHOICE && link->pwszFile != nullptr)
    return signer::HeapText(link->pwszFile);
  return nullptr;
}

void ReadOpusInfo(const CRYPT_ATTRIBUTES& attributes, SignatureInfo* info) {
  for (DWORD i = 0; i < attributes.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = attributes.rgAttr[i];
    // An attribute without values is passed over and the search goes on, since rgValue[0] would
    // not exist.
    if (std::strcmp(attribute.pszObjId, kOpusInfo) != 0 || attribute.cValue == 0)
      continue;
    HeapBlock<SPC_SP_OPUS_INFO> opus =
        Decode<SPC_SP_OPUS_INFO>(SPC_SP_OPUS_INFO_OBJID, attribute.rgValue[0]);
    // The first opus attribute with a value decides: if it does not decode, the three fields stay
    // as they were and later attributes are not tried.
    if (!opus)
      return;
    if (opus->pwszProgramName != nullptr)
      info->programName = signer::HeapText(opus->pwszProgramName);
    info->publisherLink = LinkText(opus->pPublisherInfo);
    info->moreInfoLink = LinkText(opus->pMoreInfo);
    return;
  }
}

// Read first for its size, then into a heap copy; a name over the record's limit is not kept.
wchar_t* CertificateName(PCCERT_CONTEXT certificate, DWORD type, DWORD flags) {
  const DWORD size = CertGetNameStringW(certificate, type, flags, nullptr, nullptr, 0);
  // The size counts the terminator, so 1 means that the certificate has no such name. The upper
  // bound is the limit of HeapText plus that terminator.
  if (size <= 1 || size > signer::kLongestText + 1)
    return nullptr;
  std::wstring name(size, L'\0');
  CertGetNameStringW(certificate, type, flags, nullptr, name.data(), size);
  // Cuts the terminator off again: "Abc" has size 4, and the string ends up with 3 characters.
  name.resize(std::wcslen(name.c_str()));
  return signer::HeapText(name);
}

// Two upper-case hex digits per byte, most significant first (the blob holds it least first).
wchar_t* SerialText(const CRYPT_INTEGER_BLOB& serial) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring text;
  // Counts down from cbData and reads at i - 1, so the unsigned index does not wrap. The bytes 01
  // AB give "AB01"; a blob without bytes gives null.
  for (DWORD i = serial.cbData; i > 0; --i) {
    const BYTE byte = serial.pbData[i - 1];
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return signer::HeapText(text);
}

void ReadCertificate(HCERTSTORE store, const CMSG_SIGNER_INFO& signer, SignatureInfo* info) {
  CERT_INFO wanted{};
  // The search for a subject certificate matches by issuer and serial number, the pair by which
  // the signer names its certificate. The blobs are borrowed from signer, which has to outlive the
  // call.
  wanted.Issuer = signer.Issuer;
  wanted.SerialNumber = signer.SerialNumber;
  std::unique_ptr<const CERT_CONTEXT, ContextFreer> certificate(
      CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
  // Without the certificate the name and serial fields stay unset, and ReadSignerDetails still
  // reports success.
  if (!certificate)
    return;
  info->serial = SerialText(certificate->pCertInfo->SerialNumber);
  info->issuerDisplayName =
      CertificateName(certificate.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG);
  info->issuer =
      CertificateName(certificate.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG);
  // Flags of 0 ask for the subject's name; the calls above use the issuer flag to get the other
  // side of the same certificate.
  info->subject = CertificateName(certificate.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0);
  info->subjectUrl = CertificateName(certificate.get(), CERT_NAME_URL_TYPE, 0);
  info->subjectEmail = CertificateName(certificate.get(), CERT_NAME_EMAIL_TYPE, 0);
}

// The first attribute that is a counter-signature or a time stamp decides; the others are not
// looked at.
void ReadSigningTime(const CRYPT_ATTRIBUTES& attributes, SignatureInfo* info) {
  for (DWORD i = 0; i < attributes.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = attributes.rgAttr[i];
    const bool counterSignature = std::strcmp(attribute.pszObjId, kCounterSignature) == 0;
    const bool timeStamp = std::strcmp(attribute.pszObjId, kTimeStampToken) == 0;
    if (!counterSignature && !timeStamp)
      continue;
    // An attribute without a value still ends the search, leaving no signing time.
    if (attribute.cValue == 0)
      return;
    const CRYPT_ATTR_BLOB& value = attribute.rgValue[0];
    if (counterSignature)
      signer::ReadCounterSignatureTime(value.pbData, value.cbData, info);
    else
      signer::ReadTimeStampTokenTime(value.pbData, value.cbData, info);
    return;
  }
}

}  // namespace

namespace signer {

bool ReadSignerDetails(DWORD objectType, const void* object, SignatureInfo* info) {
  DWORD encoding = 0, contentType = 0, formatType = 0;
  HCERTSTORE rawStore = nullptr;
  HCRYPTMSG rawMessage = nullptr;
  // objectType tells how object is read: as a path for a file, as a pointer to a CRYPT_DATA_BLOB
  // for a blob. Only a signed message embedded in the file is accepted, so a file signed through a
  // catalog fails here.
  if (!CryptQueryObject(objectType, object, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType,
                        &rawStore, &rawMessage, nullptr))
    return false;
  // Both handles get an owner before anything else can return; at the end the signer block is
  // freed first, then the message and the store.
  std::unique_ptr<void, StoreCloser> store(rawStore);
  std::unique_ptr<void, MessageCloser> message(rawMessage);
  HeapBlock<CMSG_SIGNER_INFO> signer = FirstSigner(message.get());
  if (!signer)
    return false;
  // The program name and links come from the attributes covered by the signature, the time from
  // those added outside it.
  ReadOpusInfo(signer->AuthAttrs, info);
  ReadCertificate(store.get(), *signer, info);
  ReadSigningTime(signer->UnauthAttrs, info);
  // True and status 0 mean that a signer was found, not that each text is set: callers must expect
  // null fields. On the failing returns above the status is not touched.
  info->status = 0;
  return true;
}

}  // namespace signer
