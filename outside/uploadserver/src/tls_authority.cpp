#include "tls_authority.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace uploadserver {
namespace {

namespace fs = std::filesystem;

// One deleter with an overload for each OpenSSL type; the pointer type picks the matching free
// function.
struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

void Check(bool ok, const char* what) {
  if (!ok)
    throw TlsError(std::string("cannot make the TLS test certificates: ") + what);
}

// The data belongs to the BIO and has no closing NUL, so it is copied by size while the BIO still
// lives.
std::string PemOf(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string KeyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase are given, so the key is written unencrypted; the file mode in
  // WriteFile is what guards it on disk.
  Check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
        "key");
  return PemOf(bio.get());
}

std::string CertificatePem(X509* certificate) {
  Bio bio(BIO_new(BIO_s_mem()));
  Check(bio && PEM_write_bio_X509(bio.get(), certificate), "certificate");
  return PemOf(bio.get());
}

Key ReadKey(const std::string& pem) {
  // The BIO reads straight from `pem` without a copy, so the string has to outlive it.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  Check(key != nullptr, "authority key");
  return key;
}

Certificate ReadCertificate(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Certificate certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  Check(certificate != nullptr, "authority certificate");
  return certificate;
}

// The context tells OpenSSL where derived values come from: "hash" uses the key of `certificate`,
// "keyid:always" the key identifier of `issuer`. So the public key must be set before, and the
// issuer must already carry its subject key identifier. X509_add_ext stores a copy, which is why
// the local extension is still freed here.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  Check(extension && X509_add_ext(certificate, extension.get(), -1), "extension");
}

Certificate NewCertificate(EVP_PKEY* key, const std::string& commonName, const Validity& validity) {
  Certificate certificate(X509_new());
  Check(certificate != nullptr, "certificate");
  X509_set_version(certificate.get(), 2);
  unsigned char serial[8];
  Check(RAND_bytes(serial, sizeof(serial)) == 1, "serial");
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
  Check(number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())), "serial");
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validity.fromSeconds);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validity.untilSeconds);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return certificate;
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key");
  return key;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw TlsError("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes beside the target and renames, so a reader of `path` does not meet a half-written key or
// certificate.
void WriteFile(const fs::path& path, const std::string& bytes, mode_t mode) {
  const fs::path partial = path.string() + ".partial";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0)
    throw TlsError("cannot write " + path.string());
  // The mode given to open is cut by the umask and is ignored when the partial file already
  // exists; this sets it in both cases, before any byte is written.
  fchmod(fd, mode);
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // close comes first so that the descriptor is closed on each path. The rename runs only after a
  // full write and a clean close; a short write counts as a failure.
  if (::close(fd) != 0 || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
    ::unlink(partial.c_str());
    throw TlsError("cannot write " + path.string());
  }
}

}  // namespace

KeyAndCertificatePem MakeTlsAuthority(const std::string& commonName) {
  Key key = NewKey();
  Certificate certificate = NewCertificate(key.get(), commonName, Validity{});
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
  AddExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
  Check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signature");
  return {KeyPem(key.get()), CertificatePem(certificate.get())};
}

KeyAndCertificatePem IssueServerCertificate(const KeyAndCertificatePem& authority,
                                            const std::vector<std::string>& dnsNames,
                                            const std::vector<std::string>& ipAddresses,
                                            const Validity& validity) {
  Key issuerKey = ReadKey(authority.keyPem);
  Certificate issuer = ReadCertificate(authority.certificatePem);
  Key key = NewKey();
  const std::string commonName = dnsNames.empty() ? "Kovo test server" : dnsNames.front();
  Certificate certificate = NewCertificate(key.get(), commonName, validity);
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer.get()));
  AddExtension(certificate.get(), issuer.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(certificate.get(), issuer.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(certificate.get(), issuer.get(), NID_authority_key_identifier, "keyid:always");
  std::string names;
  for (const std::string& name : dnsNames)
    names += (names.empty() ? "" : ",") + std::string("DNS:") + name;
  for (const std::string& address : ipAddresses)
    names += (names.empty() ? "" : ",") + std::string("IP:") + address;
  if (!names.empty())
    AddExtension(certificate.get(), issuer.get(), NID_subject_alt_name, names);
  Check(X509_sign(certificate.get(), issuerKey.get(), EVP_sha256()) > 0, "signature");
  return {KeyPem(key.get()), CertificatePem(certificate.get())};
}

KeyAndCertificatePem InstallTestAuthority(const std::string& machineRoot) {
  const fs::path dev = fs::path(machineRoot) / "trust" / "dev";
  const fs::path keyFile = dev / "tls-authority.key";
  const fs::path certificateFile = dev / "tls-authority.pem";
  KeyAndCertificatePem authority;
  std::error_code error;
  // Both files must be there; if either is missing, a new pair is made, so key and certificate
  // always come from the same run.
  if (fs::exists(keyFile, error) && fs::exists(certificateFile, error)) {
    authority = LoadTestAuthority(machineRoot);
  } else {
    authority = MakeTlsAuthority("Kovo TLS Test Authority");
    fs::create_directories(dev, error);
    // Closes the folder to others before the key is written into it. If the folder could not be
    // created, this call fails too, so the one check below covers both steps.
    fs::permissions(dev, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error)
      throw TlsError("cannot lay out " + dev.string() + ": " + error.message());
    WriteFile(keyFile, authority.keyPem, 0600);
    WriteFile(certificateFile, authority.certificatePem, 0644);
  }
  const fs::path roots = fs::path(machineRoot) / "trust" / "tls";
  fs::create_directories(roots, error);
  if (error)
    throw TlsError("cannot lay out " + roots.string() + ": " + error.message());
  // Written on each call, also for an authority that already existed, so a root that was removed
  // comes back.
  WriteFile(roots / "kovo-tls-test-authority.pem", authority.certificatePem, 0644);
  return authority;
}

KeyAndCertificatePem LoadTestAuthority(const std::string& machineRoot) {
  const fs::path dev = fs::path(machineRoot) / "trust" / "dev";
  return {ReadFile(dev / "tls-authority.key"), ReadFile(dev / "tls-authority.pem")};
}

}  // namespace uploadserver
