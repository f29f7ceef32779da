/*
 * Makes X.509 certificates with fresh P-256 keys, and revocation lists, and returns them as PEM
 * text. MakeCertificate builds a certificate step by step and signs it either with its own new key
 * or with the key of the issuer in the request; the resulting pair can in turn be the issuer of
 * another certificate or of a list from MakeRevocationList. The order matters: names and public
 * key come before the extensions computed from them, and the signature comes last. The code after
 * each Fail relies on Fail not returning.
 */
#include "kvsign/certificates.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "kvsign/ossl.h"

namespace kvsign {
namespace {

constexpr time_t kHour = 3600;
constexpr time_t kDay = 24 * kHour;

// The raw pointer is handed to the owning Key only once generation has succeeded.
Key NewKey() {
  KeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(), NID_X9_62_prime256v1) <= 0 ||
      EVP_PKEY_keygen(context.get(), &key) <= 0)
    Fail("cannot make a key");
  return Key(key);
}

// An empty value leaves the field out. The arguments -1, -1, 0 let OpenSSL measure the string,
// append the entry at the end and give it a name component of its own, so the call order is the
// order in the name.
void AddNameEntry(X509_NAME* name, const char* field, const std::string& value) {
  if (value.empty())
    return;
  if (!X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0))
    Fail(std::string("cannot set the name field ") + field);
}

// The context tells OpenSSL which certificates to read for computed values: "hash" uses the
// subject's public key and "keyid" the issuer's key identifier. X509_add_ext stores a copy, so the
// local extension is still freed here.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  if (!extension || !X509_add_ext(certificate, extension.get(), -1))
    Fail("cannot add the extension " + value);
}

void AddUseExtensions(X509* certificate, X509* issuer, CertificateUse use) {
  switch (use) {
    case CertificateUse::kAuthority:
      AddExtension(certificate, issuer, NID_basic_constraints, "critical,CA:TRUE");
      AddExtension(certificate, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
      break;
    case CertificateUse::kCodeSigning:
      AddExtension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
      AddExtension(certificate, issuer, NID_key_usage, "critical,digitalSignature");
      AddExtension(certificate, issuer, NID_ext_key_usage, "codeSigning");
      break;
    // Unlike for code signing, the extended key usage is critical here, as the time-stamp protocol
    // demands.
    case CertificateUse::kTimeStamping:
      AddExtension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
      AddExtension(certificate, issuer, NID_key_usage, "critical,digitalSignature");
      AddExtension(certificate, issuer, NID_ext_key_usage, "critical,timeStamping");
      break;
  }
  // Added for every use, because a certificate issued later under this one takes its authority key
  // identifier from here.
  AddExtension(certificate, issuer, NID_subject_key_identifier, "hash");
}

}  // namespace

KeyAndCertificate MakeCertificate(const CertificateRequest& request) {
  Key key = NewKey();
  Certificate certificate(X509_new());
  // Version numbers are encoded from zero, so 2 means v3, the version that allows extensions.
  if (!certificate || !X509_set_version(certificate.get(), 2) ||
      !ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate.get()), request.serial))
    Fail("cannot make a certificate");
  // A zero time means a default. The start lies an hour back, so a clock slightly behind accepts
  // the certificate at once; the end is counted from the start, not from now: 3650 days, or
  // 315,360,000 seconds, later.
  const time_t notBefore = request.notBefore != 0 ? request.notBefore : time(nullptr) - kHour;
  const time_t notAfter = request.notAfter != 0 ? request.notAfter : notBefore + 3650 * kDay;
  if (!ASN1_TIME_set(X509_getm_notBefore(certificate.get()), notBefore) ||
      !ASN1_TIME_set(X509_getm_notAfter(certificate.get()), notAfter))
    Fail("cannot set the validity");

  X509_NAME* subject = X509_get_subject_name(certificate.get());
  AddNameEntry(subject, "O", request.organization);
  AddNameEntry(subject, "CN", request.commonName);

  Key issuerKey;
  Certificate issuerCertificate;
  if (request.issuer != nullptr) {
    issuerKey = ReadKey(request.issuer->keyPem, "the issuer's key");
    issuerCertificate = ReadCertificate(request.issuer->certificatePem, "the issuer");
  }
  // A borrowed pointer: without an issuer in the request, the certificate stands as its own
  // issuer. Its subject must be filled by now, since the issuer name is copied from it.
  X509* issuer = issuerCertificate ? issuerCertificate.get() : certificate.get();
  if (!X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer)) ||
      !X509_set_pubkey(certificate.get(), key.get()))
    Fail("cannot set the issuer");
  AddUseExtensions(certificate.get(), issuer, request.use);
  // Left out when self-signed. "always" makes this fail if the issuer has no subject key
  // identifier.
  if (issuerCertificate)
    AddExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");
  // Builds OpenSSL's comma-separated form: both values give email:X,URI:Y, the URL alone gives
  // URI:Y, and with neither the extension is omitted.
  std::string alternativeNames;
  if (!request.email.empty())
    alternativeNames = "email:" + request.email;
  if (!request.url.empty())
    alternativeNames += (alternativeNames.empty() ? "URI:" : ",URI:") + request.url;
  if (!alternativeNames.empty())
    AddExtension(certificate.get(), issuer, NID_subject_alt_name, alternativeNames);

  // The signature covers everything set above, so any later change would invalidate it.
  if (!X509_sign(certificate.get(), issuerKey ? issuerKey.get() : key.get(), EVP_sha256()))
    Fail("cannot sign the certificate");
  return {KeyPem(key.get()), CertificatePem(certificate.get())};
}

// An empty `revokedSerials` gives a signed list without entries. The list is dated an hour back
// and announces its next update 30 days ahead.
std::string MakeRevocationList(const KeyAndCertificate& issuer,
                               const std::vector<uint64_t>& revokedSerials) {
  Key key = ReadKey(issuer.keyPem, "the issuer's key");
  Certificate certificate = ReadCertificate(issuer.certificatePem, "the issuer");
  Crl crl(X509_CRL_new());
  const time_t now = time(nullptr);
  Time lastUpdate(ASN1_TIME_set(nullptr, now - kHour));
  Time nextUpdate(ASN1_TIME_set(nullptr, now + 30 * kDay));
  // As with certificates, the version counts from zero: 1 means a v2 list. The set1 calls copy the
  // times, so lastUpdate can serve again below as the revocation date of each entry.
  if (!crl || !lastUpdate || !nextUpdate || !X509_CRL_set_version(crl.get(), 1) ||
      !X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(certificate.get())) ||
      !X509_CRL_set1_lastUpdate(crl.get(), lastUpdate.get()) ||
      !X509_CRL_set1_nextUpdate(crl.get(), nextUpdate.get()))
    Fail("cannot make a CRL");
  for (uint64_t serial : revokedSerials) {
    Revoked entry(X509_REVOKED_new());
    Integer number(ASN1_INTEGER_new());
    if (!entry || !number || !ASN1_INTEGER_set_uint64(number.get(), serial) ||
        !X509_REVOKED_set_serialNumber(entry.get(), number.get()) ||
        !X509_REVOKED_set_revocationDate(entry.get(), lastUpdate.get()) ||
        !X509_CRL_add0_revoked(crl.get(), entry.get()))
      Fail("cannot revoke a serial number");
    entry.release();  // the CRL owns it now
  }
  // Sorting by serial number changes the signed content, so it has to come before signing.
  if (!X509_CRL_sort(crl.get()) || !X509_CRL_sign(crl.get(), key.get(), EVP_sha256()))
    Fail("cannot sign the CRL");
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_X509_CRL(bio.get(), crl.get()))
    Fail("cannot write the CRL");
  return BioBytes(bio.get());
}

}  // namespace kvsign
