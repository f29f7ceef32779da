/*
 * Wraps the OpenSSL calls for PEM and memory buffers so that callers get owning handles or a
 * SignError, not null pointers. The readers put a memory BIO over the caller's text and parse from
 * it; the writers fill a growing BIO and copy its bytes out. Failures go through Fail, which also
 * empties OpenSSL's error queue of the thread.
 */
#include "kvsign/ossl.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace kvsign {

void Fail(const std::string& what) {
  // This takes the oldest queued error, usually the root cause. The rest is dropped so that a
  // later failure does not report a stale reason.
  unsigned long error = ERR_get_error();
  ERR_clear_error();
  if (error == 0)
    throw SignError(what);
  char reason[256];
  ERR_error_string_n(error, reason, sizeof reason);
  throw SignError(what + " (" + reason + ")");
}

// The BIO reads the caller's bytes in place without copying them, so they must outlive it.
Bio MemoryBio(std::string_view bytes) {
  Bio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!bio)
    Fail("out of memory");
  return bio;
}

// Copies the bytes, because the buffer stays the BIO's own and goes away with it.
std::string BioBytes(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

Key ReadKey(const std::string& pem, const std::string& what) {
  Bio bio = MemoryBio(pem);
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key)
    Fail(what + " holds no private key in PEM form");
  return key;
}

// Stops after the first certificate in the text; ReadCertificates reads a whole chain.
Certificate ReadCertificate(const std::string& pem, const std::string& what) {
  Bio bio = MemoryBio(pem);
  Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!certificate)
    Fail(what + " holds no certificate in PEM form");
  return certificate;
}

CertificateStack ReadCertificates(const std::string& pem, const std::string& what) {
  CertificateStack certificates(sk_X509_new_null());
  if (!certificates)
    Fail("out of memory");
  Bio bio = MemoryBio(pem);
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // The stack takes ownership only when the push succeeds, so a certificate that was not pushed
    // is freed by hand before Fail throws.
    if (!sk_X509_push(certificates.get(), certificate)) {
      X509_free(certificate);
      Fail("out of memory");
    }
  }
  ERR_clear_error();  // the end of the file reads as an error
  if (sk_X509_num(certificates.get()) == 0)
    Fail(what + " holds no certificate in PEM form");
  return certificates;
}

// No cipher is passed, so the key is written unencrypted.
std::string KeyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
    Fail("cannot write a key");
  return BioBytes(bio.get());
}

std::string CertificatePem(X509* certificate) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_X509(bio.get(), certificate))
    Fail("cannot write a certificate");
  return BioBytes(bio.get());
}

}  // namespace kvsign
