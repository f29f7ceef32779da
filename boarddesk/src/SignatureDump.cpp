// The signer-subject check, which also prints what the signature says about itself: the program
// information, the signer's certificate and, for a time-stamped signature, the time stamp's
// certificate and time. Every failure names the call that failed.
#include <cstring>
#include <new>
#include <vector>

#include "FileLog.h"
#include "ProcessUtilities.h"
#include "win32.h"
#include "win32/owners.h"

namespace boarddesk {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

void CloseStore(HCERTSTORE store) {
  CertCloseStore(store, 0);
}

using ScopedCertStore = ScopedHandle<HCERTSTORE, CloseStore>;
using ScopedCryptMessage = ScopedHandle<HCRYPTMSG, CryptMsgClose>;
using ScopedCertificate = ScopedHandle<PCCERT_CONTEXT, CertFreeCertificateContext>;

// A buffer of `size` bytes, or false with the console line naming what it was for.
bool Allocate(std::vector<BYTE>* buffer, DWORD size, const wchar_t* noMemoryText) {
  try {
    buffer->assign(size, 0);
    return true;
  } catch (const std::bad_alloc&) {
    ConsoleLog(noMemoryText);
    return false;
  }
}

const CRYPT_ATTRIBUTE* FindAttribute(const CRYPT_ATTRIBUTES& attributes, const char* oid) {
  for (DWORD i = 0; i < attributes.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = attributes.rgAttr[i];
    if (attribute.pszObjId != nullptr && std::strcmp(attribute.pszObjId, oid) == 0 &&
        attribute.cValue > 0 && attribute.rgValue != nullptr)
      return &attribute;
  }
  return nullptr;
}

// The attribute's first value decoded as `type` into a buffer of the size the decoder asks for.
bool DecodeAttribute(const CRYPT_ATTRIBUTE& attribute, LPCSTR type, const wchar_t* noMemoryText,
                     std::vector<BYTE>* decoded) {
  const CRYPT_ATTR_BLOB& value = attribute.rgValue[0];
  DWORD size = 0;
  if (!CryptDecodeObject(kEncoding, type, value.pbData, value.cbData, 0, nullptr, &size)) {
    ConsoleLog(L"CryptDecodeObject failed with %x\n", GetLastError());
    return false;
  }
  if (!Allocate(decoded, size, noMemoryText))
    return false;
  if (!CryptDecodeObject(kEncoding, type, value.pbData, value.cbData, 0, decoded->data(), &size)) {
    ConsoleLog(L"CryptDecodeObject failed with %x\n", GetLastError());
    return false;
  }
  return true;
}

const wchar_t* LinkText(const SPC_LINK* link) {
  if (link == nullptr)
    return nullptr;
  if (link->dwLinkChoice == SPC_URL_LINK_CHOICE)
    return link->pwszUrl;
  if (link->dwLinkChoice == SPC_FILE_LINK_CHOICE)
    return link->pwszFile;
  return nullptr;
}

void ReadOpusInfo(const CMSG_SIGNER_INFO& signer) {
  const CRYPT_ATTRIBUTE* attribute = FindAttribute(signer.AuthAttrs, SPC_SP_OPUS_INFO_OBJID);
  std::vector<BYTE> decoded;
  if (attribute != nullptr &&
      DecodeAttribute(*attribute, SPC_SP_OPUS_INFO_OBJID,
                      L"Unable to allocate memory for Publisher Info.\n", &decoded)) {
    const auto* opus = reinterpret_cast<const SPC_SP_OPUS_INFO*>(decoded.data());
    if (opus->pwszProgramName != nullptr)
      ConsoleLog(L"Program Name : %s\n", opus->pwszProgramName);
    if (const wchar_t* publisher = LinkText(opus->pPublisherInfo))
      ConsoleLog(L"Publisher Link : %s\n", publisher);
    if (const wchar_t* moreInfo = LinkText(opus->pMoreInfo))
      ConsoleLog(L"MoreInfo Link : %s\n", moreInfo);
  }
  ConsoleLog(L"\n");
}

PCCERT_CONTEXT FindCertificate(HCERTSTORE store, const CMSG_SIGNER_INFO& signer) {
  CERT_INFO wanted{};
  wanted.Issuer = signer.Issuer;
  wanted.SerialNumber = signer.SerialNumber;
  PCCERT_CONTEXT found =
      CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
  if (found == nullptr)
    ConsoleLog(L"CertFindCertificateInStore failed with %x\n", GetLastError());
  return found;
}

// The counter-signer's information, decoded into `decoded`; false when the signature carries
// none or it cannot be read.
bool FindCounterSigner(const CMSG_SIGNER_INFO& signer, std::vector<BYTE>* decoded) {
  const CRYPT_ATTRIBUTE* attribute = FindAttribute(signer.UnauthAttrs, szOID_RSA_counterSign);
  return attribute != nullptr &&
         DecodeAttribute(*attribute, PKCS7_SIGNER_INFO,
                         L"Unable to allocate memory for timestamp info.\n", decoded);
}

bool GetCounterSigningTime(const CMSG_SIGNER_INFO& counterSigner, SYSTEMTIME* local) {
  const CRYPT_ATTRIBUTE* attribute = FindAttribute(counterSigner.AuthAttrs, szOID_RSA_signingTime);
  if (attribute == nullptr)
    return false;
  FILETIME utc{};
  DWORD size = sizeof(utc);
  const CRYPT_ATTR_BLOB& value = attribute->rgValue[0];
  if (!CryptDecodeObject(kEncoding, szOID_RSA_signingTime, value.pbData, value.cbData, 0, &utc,
                         &size))
    return false;
  FILETIME localTime{};
  return FileTimeToLocalFileTime(&utc, &localTime) && FileTimeToSystemTime(&localTime, local);
}

void LogTimeStamp(HCERTSTORE store, const CMSG_SIGNER_INFO& signer) {
  std::vector<BYTE> decoded;
  if (!FindCounterSigner(signer, &decoded))
    return;
  const auto* counterSigner = reinterpret_cast<const CMSG_SIGNER_INFO*>(decoded.data());
  ScopedCertificate certificate(FindCertificate(store, *counterSigner));
  if (!certificate)
    return;
  ConsoleLog(L"TimeStamp Certificate:\n\n");
  LogCertificateInfo(certificate.Get());
  ConsoleLog(L"\n");
  SYSTEMTIME t{};
  if (GetCounterSigningTime(*counterSigner, &t))
    ConsoleLog(L"Date of TimeStamp : %02d/%02d/%04d %02d:%02d\n", t.wMonth, t.wDay, t.wYear,
               t.wHour, t.wMinute);
  ConsoleLog(L"\n");
}

// One of the certificate's names, asked for its size first; empty with `ok` false on failure.
std::wstring CertificateName(PCCERT_CONTEXT certificate, DWORD flags, const char* noMemoryText,
                             bool* ok) {
  *ok = false;
  const DWORD size =
      CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, nullptr, 0);
  if (size == 0) {
    FileLog("CertGetNameString failed.\n");
    return std::wstring();
  }
  std::wstring name;
  try {
    name.assign(size, L'\0');
  } catch (const std::bad_alloc&) {
    FileLog(noMemoryText);
    return std::wstring();
  }
  if (CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name.data(),
                         size) == 0) {
    FileLog("CertGetNameString failed.\n");
    return std::wstring();
  }
  name.resize(size - 1);
  *ok = true;
  return name;
}

}  // namespace

bool CheckSignerSubject(const wchar_t* path) {
  SignatureInfo verified{};
  const bool trusted = path != nullptr && VerifyFileSignature(path, &verified);
  FreeSignatureInfo(&verified);
  if (!trusted)
    return false;
  // The message goes before the store it came with.
  ScopedCertStore store;
  ScopedCryptMessage message;
  DWORD encoding = 0, contentType = 0, formatType = 0;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType,
                        store.GetAddressOf(), message.GetAddressOf(), nullptr)) {
    ConsoleLog(L"CryptQueryObject failed with %x\n", GetLastError());
    return false;
  }
  DWORD size = 0;
  if (!CryptMsgGetParam(message.Get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) {
    ConsoleLog(L"CryptMsgGetParam failed with %x\n", GetLastError());
    return false;
  }
  std::vector<BYTE> signerBuffer;
  if (!Allocate(&signerBuffer, size, L"Unable to allocate memory for Signer Info.\n"))
    return false;
  if (!CryptMsgGetParam(message.Get(), CMSG_SIGNER_INFO_PARAM, 0, signerBuffer.data(), &size)) {
    ConsoleLog(L"CryptMsgGetParam failed with %x\n", GetLastError());
    return false;
  }
  const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(signerBuffer.data());
  ReadOpusInfo(*signer);
  ScopedCertificate certificate(FindCertificate(store.Get(), *signer));
  if (!certificate)
    return false;
  ConsoleLog(L"Signer Certificate:\n\n");
  const bool maker = LogCertificateInfo(certificate.Get());
  LogTimeStamp(store.Get(), *signer);
  return maker;
}

bool LogCertificateInfo(PCCERT_CONTEXT certificate) {
  if (certificate == nullptr || certificate->pCertInfo == nullptr)
    return false;
  // The serial's bytes are stored least significant first; printed most significant first.
  const CRYPT_INTEGER_BLOB& serial = certificate->pCertInfo->SerialNumber;
  ConsoleLog(L"Serial Number: ");
  for (DWORD i = serial.cbData; i > 0; --i)
    ConsoleLog(L"%02x ", serial.pbData[i - 1]);
  ConsoleLog(L"\n");
  bool ok = false;
  const std::wstring issuer = CertificateName(certificate, CERT_NAME_ISSUER_FLAG,
                                              "Unable to allocate memory for issuer name.\n", &ok);
  if (!ok)
    return false;
  FileLog("Issuer Name: %ls\n", issuer.c_str());
  const std::wstring subject =
      CertificateName(certificate, 0, "Unable to allocate memory for subject name.\n", &ok);
  if (!ok)
    return false;
  FileLog("Subject Name: %ls\n", subject.c_str());
  return IsKOVOSignerName(subject.c_str());
}

}  // namespace boarddesk
