// The Crypt32 calls that read a signed file's embedded PKCS #7 message: the message and its
// certificate store, the signer's information, certificate names and the decoding of the
// attributes that a signature carries. A file is signed when a DER SignedData and the appended-
// signature trailer follow its bytes (wintrust.h says how it is verified).
//
// Structures that a call fills (CryptMsgGetParam, CryptDecodeObject) are written into the
// caller's buffer with every pointer pointing inside that buffer: ask for the size with a null
// buffer first, then call again with a buffer of that size (ERROR_MORE_DATA when it is smaller).
#pragma once

#include "win32/types.h"

typedef void* HCERTSTORE;
typedef void* HCRYPTMSG;

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB, CERT_NAME_BLOB,
    *PCERT_NAME_BLOB, CRYPT_OBJID_BLOB, CRYPT_ATTR_BLOB, *PCRYPT_ATTR_BLOB, CRYPT_DER_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CRYPT_ATTRIBUTE {
  LPSTR pszObjId;  // dotted text
  DWORD cValue;
  PCRYPT_ATTR_BLOB rgValue;  // each value's whole DER encoding
} CRYPT_ATTRIBUTE, *PCRYPT_ATTRIBUTE;

typedef struct _CRYPT_ATTRIBUTES {
  DWORD cAttr;
  PCRYPT_ATTRIBUTE rgAttr;
} CRYPT_ATTRIBUTES;

// Serial numbers are the integer's magnitude bytes, least significant byte first.
typedef struct _CMSG_SIGNER_INFO {
  DWORD dwVersion;
  CERT_NAME_BLOB Issuer;  // DER of the issuer's name
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
  CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
  CRYPT_DATA_BLOB EncryptedHash;
  CRYPT_ATTRIBUTES AuthAttrs;
  CRYPT_ATTRIBUTES UnauthAttrs;
} CMSG_SIGNER_INFO, *PCMSG_SIGNER_INFO;

typedef struct _CERT_INFO {
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
} CERT_INFO, *PCERT_INFO;

typedef struct _CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

// CryptQueryObject.
#define CERT_QUERY_OBJECT_FILE 0x00000001
#define CERT_QUERY_OBJECT_BLOB 0x00000002
#define CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED 10
#define CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED (1u << CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED)
#define CERT_QUERY_FORMAT_BINARY 1
#define CERT_QUERY_FORMAT_FLAG_BINARY (1u << CERT_QUERY_FORMAT_BINARY)

// `object` is a wide path for CERT_QUERY_OBJECT_FILE and a CRYPT_DATA_BLOB* of the file's bytes
// for CERT_QUERY_OBJECT_BLOB. Only embedded signed messages in binary form are known; anything
// else fails with CRYPT_E_NO_MATCH. The store and the message are released with CertCloseStore
// and CryptMsgClose.
KOVO_EXPORT_C BOOL CryptQueryObject(DWORD objectType, const void* object,
                                    DWORD expectedContentTypeFlags, DWORD expectedFormatTypeFlags,
                                    DWORD flags, DWORD* encoding, DWORD* contentType,
                                    DWORD* formatType, HCERTSTORE* store, HCRYPTMSG* message,
                                    const void** context);

#define CMSG_SIGNER_COUNT_PARAM 5
#define CMSG_SIGNER_INFO_PARAM 6
// CMSG_SIGNER_COUNT_PARAM gives a DWORD; CMSG_SIGNER_INFO_PARAM the CMSG_SIGNER_INFO of the
// signer at `index` (CRYPT_E_INVALID_INDEX past the last).
KOVO_EXPORT_C BOOL CryptMsgGetParam(HCRYPTMSG message, DWORD paramType, DWORD index, void* data,
                                    DWORD* size);
KOVO_EXPORT_C BOOL CryptMsgClose(HCRYPTMSG message);

#define CERT_COMPARE_SUBJECT_CERT 11
#define CERT_FIND_SUBJECT_CERT (CERT_COMPARE_SUBJECT_CERT << 16)
// CERT_FIND_SUBJECT_CERT: `para` is a CERT_INFO whose Issuer and SerialNumber name the
// certificate. The context found is released with CertFreeCertificateContext; `previous` (when
// given) is released by the call, as the search continues after it.
KOVO_EXPORT_C PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding,
                                                        DWORD findFlags, DWORD findType,
                                                        const void* para, PCCERT_CONTEXT previous);
KOVO_EXPORT_C BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);
KOVO_EXPORT_C BOOL CertCloseStore(HCERTSTORE store, DWORD flags);

#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5
#define CERT_NAME_DNS_TYPE 6
#define CERT_NAME_URL_TYPE 7
#define CERT_NAME_UPN_TYPE 8
#define CERT_NAME_ISSUER_FLAG 0x00000001
// The characters written including the NUL; with a null buffer or a size of 0, the size needed.
// A name that the certificate lacks gives the empty text (1). A name longer than the buffer is
// cut to fit and terminated.
KOVO_EXPORT_C DWORD CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags,
                                       void* typePara, LPWSTR name, DWORD nameSize);

// CryptDecodeObject's structure types: a dotted object identifier or a small number.
// OpenSSL names a type PKCS7_SIGNER_INFO; a unit that includes OpenSSL first keeps that name.
#if !defined(OPENSSL_PKCS7_H) && !defined(HEADER_PKCS7_H)
#define PKCS7_SIGNER_INFO (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(500)))
#endif
#define PKCS_UTC_TIME (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(17)))
#define szOID_RSA_signingTime "1.2.840.113549.1.9.5"
#define szOID_RSA_counterSign "1.2.840.113549.1.9.6"
#define szOID_RFC3161_counterSign "1.3.6.1.4.1.311.3.3.1"
#define SPC_SP_OPUS_INFO_OBJID "1.3.6.1.4.1.311.2.1.12"

#define SPC_URL_LINK_CHOICE 1
#define SPC_MONIKER_LINK_CHOICE 2
#define SPC_FILE_LINK_CHOICE 3

typedef struct _SPC_SERIALIZED_OBJECT {
  BYTE ClassId[16];
  CRYPT_DATA_BLOB SerializedData;
} SPC_SERIALIZED_OBJECT;

typedef struct SPC_LINK_ {
  DWORD dwLinkChoice;
  union {
    LPWSTR pwszUrl;
    SPC_SERIALIZED_OBJECT Moniker;
    LPWSTR pwszFile;
  };
} SPC_LINK, *PSPC_LINK;

typedef struct _SPC_SP_OPUS_INFO {
  LPCWSTR pwszProgramName;
  SPC_LINK* pMoreInfo;
  SPC_LINK* pPublisherInfo;
} SPC_SP_OPUS_INFO, *PSPC_SP_OPUS_INFO;

// Decodes SPC_SP_OPUS_INFO_OBJID into SPC_SP_OPUS_INFO, PKCS7_SIGNER_INFO into CMSG_SIGNER_INFO,
// and szOID_RSA_signingTime / PKCS_UTC_TIME (UTCTime or GeneralizedTime) into a FILETIME (UTC).
// Broken DER fails with CRYPT_E_ASN1_BADTAG, an unknown type with ERROR_FILE_NOT_FOUND.
KOVO_EXPORT_C BOOL CryptDecodeObject(DWORD encoding, LPCSTR structType, const BYTE* encoded,
                                     DWORD encodedSize, DWORD flags, void* structInfo,
                                     DWORD* structInfoSize);

#define CRYPT_E_ASN1_BADTAG _HRESULT_TYPEDEF_(0x8009310BL)
#define CRYPT_E_NO_MATCH _HRESULT_TYPEDEF_(0x80092009L)
#define CRYPT_E_NOT_FOUND _HRESULT_TYPEDEF_(0x80092004L)
#define CRYPT_E_INVALID_INDEX _HRESULT_TYPEDEF_(0x80091008L)
#define CRYPT_E_FILE_ERROR _HRESULT_TYPEDEF_(0x80092003L)
