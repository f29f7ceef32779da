// Owners of the OpenSSL objects that signing uses, so that every object is released on every
// path out, and the error that a failed step raises.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kvsign {

class SignError : public std::runtime_error {
 public:
  explicit SignError(const std::string& message) : std::runtime_error(message) {}
};

// Throws SignError with `what` and OpenSSL's own reason, when there is one.
[[noreturn]] void Fail(const std::string& what);

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* object) const { Free(object); }
};

inline void FreeBio(BIO* bio) {
  BIO_free(bio);
}
inline void FreeX509Stack(STACK_OF(X509) * certificates) {
  sk_X509_pop_free(certificates, X509_free);
}
inline void FreeOpenSslBytes(unsigned char* bytes) {
  OPENSSL_free(bytes);
}

using Bio = std::unique_ptr<BIO, Deleter<BIO, FreeBio>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using CertificateStack = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeX509Stack>>;
using Crl = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;
using Revoked = std::unique_ptr<X509_REVOKED, Deleter<X509_REVOKED, X509_REVOKED_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using Time = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>>;
using Integer = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using OctetString =
    std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using Asn1String = std::unique_ptr<ASN1_STRING, Deleter<ASN1_STRING, ASN1_STRING_free>>;
using Pkcs7 = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using SignerInfo =
    std::unique_ptr<PKCS7_SIGNER_INFO, Deleter<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>>;
using TimeStampRequest = std::unique_ptr<TS_REQ, Deleter<TS_REQ, TS_REQ_free>>;
using TimeStampResponse = std::unique_ptr<TS_RESP, Deleter<TS_RESP, TS_RESP_free>>;
using TimeStampContext = std::unique_ptr<TS_RESP_CTX, Deleter<TS_RESP_CTX, TS_RESP_CTX_free>>;
using MessageImprint =
    std::unique_ptr<TS_MSG_IMPRINT, Deleter<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>>;
using Algorithm = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR, X509_ALGOR_free>>;
using Asn1Object = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using OpenSslBytes = std::unique_ptr<unsigned char, Deleter<unsigned char, FreeOpenSslBytes>>;

Bio MemoryBio(std::string_view bytes);
std::string BioBytes(BIO* bio);

// PEM in and out. A file may hold several certificates (a chain).
Key ReadKey(const std::string& pem, const std::string& what);
Certificate ReadCertificate(const std::string& pem, const std::string& what);
CertificateStack ReadCertificates(const std::string& pem, const std::string& what);
std::string KeyPem(EVP_PKEY* key);
std::string CertificatePem(X509* certificate);

}  // namespace kvsign
