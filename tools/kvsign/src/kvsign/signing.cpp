#include "kvsign/signing.h"

#include <openssl/err.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kvsign/opus_info.h"
#include "kvsign/ossl.h"
#include "kvsign/time_stamp.h"

namespace kvsign {
namespace {

constexpr std::string_view kTrailerMagic = "~Module signature appended~\n";
constexpr size_t kRecordSize = 12;
constexpr char kPkcs7IdType = 2;
constexpr const char* kOpusInfoOid = "1.3.6.1.4.1.311.2.1.12";

// algorithm 0, hash 0, key-id type PKCS #7, no signer name, no key id, padding, u32 BE size.
std::string Trailer(size_t signatureSize) {
  std::string record(kRecordSize, '\0');
  record[2] = kPkcs7IdType;
  // The size fills bytes 8 to 11, highest byte first: 1500 is 0x5DC and is stored as 00 00 05 DC.
  for (int i = 0; i < 4; ++i)
    record[8 + i] = static_cast<char>((signatureSize >> (24 - 8 * i)) & 0xFF);
  return record + std::string(kTrailerMagic);
}

// Must run before PKCS7_final, because the signature covers the authenticated attributes.
void AddOpusInfo(PKCS7_SIGNER_INFO* signer, const SignOptions& options) {
  const std::string der =
      OpusInfoDer(options.programName, options.moreInfoUrl, options.publisherUrl);
  // A SEQUENCE value holds the complete DER, tag and length included, so the bytes of OpusInfoDer
  // go in unchanged.
  Asn1String value(ASN1_STRING_type_new(V_ASN1_SEQUENCE));
  if (!value || !ASN1_STRING_set(value.get(), der.data(), static_cast<int>(der.size())) ||
      !PKCS7_add_signed_attribute(signer, NidOf(kOpusInfoOid, "kvOpusInfo"), V_ASN1_SEQUENCE,
                                  value.get()))
    Fail("cannot add the opus info");
  // The attribute owns the value now; without the release it would be freed twice.
  value.release();
}

// Adds `certificate` to the message's certificates unless an equal one is there already (the
// authority may share its root or intermediates with the signer).
void AddCertificateOnce(PKCS7* message, X509* certificate) {
  STACK_OF(X509)* present = message->d.sign->cert;
  for (int i = 0; i < sk_X509_num(present); ++i)
    if (X509_cmp(sk_X509_value(present, i), certificate) == 0)
      return;
  if (!PKCS7_add_certificate(message, certificate))
    Fail("cannot add the time-stamp authority's certificate");
}

void AddTimeStampTo(PKCS7* message, PKCS7_SIGNER_INFO* signer, const SignOptions& options) {
  Key authorityKey = ReadKey(options.timeStampKeyPem, "the time-stamp authority's key");
  Certificate authority =
      ReadCertificate(options.timeStampCertificatePem, "the time-stamp authority's certificate");
  CertificateStack authorityChain;
  if (!options.timeStampChainPem.empty())
    authorityChain =
        ReadCertificates(options.timeStampChainPem, "the time-stamp authority's chain");
  AddTimeStamp(
      signer, authorityKey.get(), authority.get(), authorityChain.get(), options.timeStampForm,
      options.signingTime != 0 ? options.signingTime : time(nullptr), options.signingMilliseconds);
  if (options.timeStampForm != TimeStampForm::kCounterSignature)
    return;
  AddCertificateOnce(message, authority.get());
  for (int i = 0; i < sk_X509_num(authorityChain.get()); ++i)
    AddCertificateOnce(message, sk_X509_value(authorityChain.get(), i));
}

}  // namespace

// Returns a view into `bytes`, which must outlive it. It takes off one signature, found by its
// trailer and size alone, without parsing the DER. For 2540 bytes with a 1500-byte signature, the
// 28-byte text and the 12-byte record put the record at 2500, and the content is the first 1000
// bytes.
std::string_view WithoutSignature(std::string_view bytes) {
  if (bytes.size() < kTrailerMagic.size() + kRecordSize ||
      bytes.substr(bytes.size() - kTrailerMagic.size()) != kTrailerMagic)
    return bytes;
  const size_t recordAt = bytes.size() - kTrailerMagic.size() - kRecordSize;
  size_t size = 0;
  // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the size.
  for (int i = 0; i < 4; ++i)
    size = (size << 8) | static_cast<unsigned char>(bytes[recordAt + 8 + i]);
  // A size larger than what precedes the record would make the subtraction below wrap around, so
  // such bytes count as unsigned.
  if (bytes[recordAt + 2] != kPkcs7IdType || size == 0 || size > recordAt)
    return bytes;
  return bytes.substr(0, recordAt - size);
}

std::string SignBytes(std::string_view given, const SignOptions& options) {
  const std::string_view content = WithoutSignature(given);
  Key key = ReadKey(options.keyPem, "the signing key");
  Certificate certificate = ReadCertificate(options.certificatePem, "the signing certificate");
  if (X509_check_private_key(certificate.get(), key.get()) != 1)
    Fail("the signing key does not belong to the signing certificate");
  CertificateStack chain;
  if (!options.chainPem.empty())
    chain = ReadCertificates(options.chainPem, "the chain");

  constexpr int kFlags = PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOSMIMECAP;
  Pkcs7 message(
      PKCS7_sign(certificate.get(), key.get(), chain.get(), nullptr, kFlags | PKCS7_PARTIAL));
  if (!message)
    Fail("cannot start the signature");
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(message.get()), 0);
  if (signer == nullptr)
    Fail("the signature has no signer");
  if (!options.programName.empty() || !options.moreInfoUrl.empty() || !options.publisherUrl.empty())
    AddOpusInfo(signer, options);
  Bio data = MemoryBio(content);
  if (!PKCS7_final(message.get(), data.get(), kFlags))
    Fail("cannot sign the content");

  if (!options.timeStampKeyPem.empty() || !options.timeStampCertificatePem.empty())
    AddTimeStampTo(message.get(), signer, options);

  unsigned char* der = nullptr;
  const int size = i2d_PKCS7(message.get(), &der);
  OpenSslBytes owned(der);
  if (size <= 0)
    Fail("cannot encode the signature");
  std::string signedBytes(content);
  signedBytes.append(reinterpret_cast<const char*>(der), static_cast<size_t>(size));
  signedBytes += Trailer(static_cast<size_t>(size));
  ERR_clear_error();
  return signedBytes;
}

std::string ReadWholeFile(const std::string& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw SignError("cannot open " + what + " " + path);
  std::ostringstream bytes;
  // An empty file sets the fail bit of `bytes`, not of `in`, so it passes the check below and
  // gives an empty string.
  bytes << in.rdbuf();
  if (in.bad())
    throw SignError("cannot read " + what + " " + path);
  return bytes.str();
}

void SignFile(const std::string& path, const SignOptions& options) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_regular_file(path, error))
    throw SignError(path + " is not a file");
  // Signing finishes in memory before anything is written, so a bad key or certificate leaves the
  // disk untouched.
  const std::string signedBytes = SignBytes(ReadWholeFile(path, "the file"), options);
  const fs::path target(path);
  // The partial file lies in the same directory, since a rename cannot cross file systems:
  // dir/app.dll is written as dir/.app.dll.kvsign first.
  const fs::path partial = target.parent_path() / ("." + target.filename().string() + ".kvsign");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(signedBytes.data(), static_cast<std::streamsize>(signedBytes.size()));
    // Closing flushes the buffer, so the check after it also sees late write errors such as a full
    // disk.
    out.close();
    if (!out) {
      fs::remove(partial, error);
      throw SignError("cannot write " + partial.string());
    }
  }
  std::error_code ignored;
  // The rename puts a new file in place of the old one, so the old permissions are copied over
  // first.
  fs::permissions(partial, fs::status(target, ignored).permissions(), ignored);
  fs::rename(partial, target, error);
  if (error) {
    fs::remove(partial, ignored);
    throw SignError("cannot replace " + path + ": " + error.message());
  }
}

}  // namespace kvsign
