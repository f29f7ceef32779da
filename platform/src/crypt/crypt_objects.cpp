/*
 * Holds the process-wide tables of live handles and builds certificate contexts.
 * MakeCertificateContext copies the encoding, serial and names into vectors that the context owns,
 * then points the public Crypt32 structures at them, so those vectors must not change afterwards.
 * The byte helpers return an empty vector for missing input, which becomes a blob with a null
 * pointer.
 */
#include "crypt_objects.h"

#include <algorithm>

namespace plat {

LiveObjects<CryptMessage>& Messages() {
  static auto* objects = new LiveObjects<CryptMessage>;
  return *objects;
}
LiveObjects<CertificateStore>& Stores() {
  static auto* objects = new LiveObjects<CertificateStore>;
  return *objects;
}
LiveObjects<CertificateContext>& CertificateContexts() {
  static auto* objects = new LiveObjects<CertificateContext>;
  return *objects;
}

std::vector<uint8_t> SerialBytes(const ASN1_INTEGER* serial) {
  if (serial == nullptr)
    return {};
  const unsigned char* data = ASN1_STRING_get0_data(serial);
  std::vector<uint8_t> bytes(data, data + ASN1_STRING_length(serial));
  // OpenSSL keeps the magnitude most significant byte first, so a serial 01 02 03 becomes 03 02
  // 01.
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

std::vector<uint8_t> NameBytes(const X509_NAME* name) {
  unsigned char* der = nullptr;
  // With der null, i2d allocates the buffer itself, and it has to be released with OPENSSL_free.
  int size = name != nullptr ? i2d_X509_NAME(name, &der) : -1;
  if (size <= 0)
    return {};
  std::vector<uint8_t> bytes(der, der + size);
  OPENSSL_free(der);
  return bytes;
}

namespace {

FILETIME FileTimeOf(const ASN1_TIME* time) {
  FILETIME result{};
  struct tm parts {};
  // A missing or unreadable time is reported as a zero FILETIME, not as a failure.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
    return result;
  const int64_t seconds = static_cast<int64_t>(timegm(&parts));
  const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600ll) * 10000000ull;
  result.dwLowDateTime = static_cast<DWORD>(ticks);
  result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return result;
}

void Point(CRYPT_DATA_BLOB* blob, std::vector<uint8_t>& bytes) {
  blob->cbData = static_cast<DWORD>(bytes.size());
  blob->pbData = bytes.empty() ? nullptr : bytes.data();
}

}  // namespace

std::unique_ptr<CertificateContext> MakeCertificateContext(X509* certificate, HCERTSTORE store) {
  auto context = std::make_unique<CertificateContext>();
  unsigned char* der = nullptr;
  int size = i2d_X509(certificate, &der);
  if (size <= 0)
    return nullptr;
  context->encoded.assign(der, der + size);
  OPENSSL_free(der);
  // The context takes its own reference, so the caller keeps the one it holds.
  X509_up_ref(certificate);
  context->certificate.reset(certificate);
  context->serial = SerialBytes(X509_get0_serialNumber(certificate));
  context->issuer = NameBytes(X509_get_issuer_name(certificate));
  context->subject = NameBytes(X509_get_subject_name(certificate));
  CERT_INFO& info = context->info;
  // X.509 versions count from zero: a v3 certificate gives 2.
  info.dwVersion = static_cast<DWORD>(X509_get_version(certificate));
  Point(&info.SerialNumber, context->serial);
  Point(&info.Issuer, context->issuer);
  Point(&info.Subject, context->subject);
  info.NotBefore = FileTimeOf(X509_get0_notBefore(certificate));
  info.NotAfter = FileTimeOf(X509_get0_notAfter(certificate));
  CERT_CONTEXT& outer = context->context;
  outer.dwCertEncodingType = X509_ASN_ENCODING;
  outer.pbCertEncoded = context->encoded.data();
  outer.cbCertEncoded = static_cast<DWORD>(context->encoded.size());
  outer.pCertInfo = &context->info;
  outer.hCertStore = store;
  return context;
}

}  // namespace plat
