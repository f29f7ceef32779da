// Owners of OpenSSL objects, so that every object is released on every path out of a call.
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace kovo::ossl {

// The release function is part of the type, so the deleter holds no state, and two owners of the
// same object type with different release functions are unrelated types: a CertificateView cannot
// be moved into a CertificateStack by mistake.
template <typename T, void (*Free)(T*)>
struct Deleter {
  // unique_ptr calls this only for a non-null pointer, so an empty owner never reaches Free.
  void operator()(T* object) const { Free(object); }
};

// Move-only. Use get() to lend the object and release() when an OpenSSL call takes ownership, or
// it is freed twice.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

// Some of OpenSSL's release calls are macros or return a value; these give them one shape.
inline void FreeBio(BIO* bio) {
  // Frees this BIO alone, not others chained to it; the returned status is dropped.
  BIO_free(bio);
}
inline void FreeCertificateStack(STACK_OF(X509) * certificates) {
  // Drops one reference per certificate, then frees the stack, so a certificate with another
  // reference lives on.
  sk_X509_pop_free(certificates, X509_free);
}
inline void FreeCertificateStackShallow(STACK_OF(X509) * certificates) {
  // Only the stack goes; its certificates must outlive every use of the view.
  sk_X509_free(certificates);
}
inline void FreeOpenSslBytes(unsigned char* bytes) {
  // OPENSSL_free is a macro and cannot be a template argument itself.
  OPENSSL_free(bytes);
}

using Bio = Owned<BIO, FreeBio>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using KeyContext = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Certificate = Owned<X509, X509_free>;
using CertificateStack = Owned<STACK_OF(X509), FreeCertificateStack>;
// A stack whose certificates belong to someone else.
using CertificateView = Owned<STACK_OF(X509), FreeCertificateStackShallow>;
using Store = Owned<X509_STORE, X509_STORE_free>;
using StoreContext = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using Crl = Owned<X509_CRL, X509_CRL_free>;
using Revoked = Owned<X509_REVOKED, X509_REVOKED_free>;
using Extension = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using Name = Owned<X509_NAME, X509_NAME_free>;
using Time = Owned<ASN1_TIME, ASN1_TIME_free>;
using Integer = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using OctetString = Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using Asn1String = Owned<ASN1_STRING, ASN1_STRING_free>;
using Asn1Object = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using Algorithm = Owned<X509_ALGOR, X509_ALGOR_free>;
using Pkcs7 = Owned<PKCS7, PKCS7_free>;
using SignerInfo = Owned<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using TimeStampRequest = Owned<TS_REQ, TS_REQ_free>;
using TimeStampResponse = Owned<TS_RESP, TS_RESP_free>;
using TimeStampContext = Owned<TS_RESP_CTX, TS_RESP_CTX_free>;
using MessageImprint = Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using OpenSslBytes = Owned<unsigned char, FreeOpenSslBytes>;

}  // namespace kovo::ossl
