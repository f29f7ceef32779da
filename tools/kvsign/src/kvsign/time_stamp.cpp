#include "kvsign/time_stamp.h"

#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/ts.h>

#include <mutex>
#include <string>

#include "kvsign/ossl.h"

namespace kvsign {
namespace {

constexpr const char* kTimeStampTokenOid = "1.3.6.1.4.1.311.3.3.1";
// The policy that our development time-stamp authority names in its answers.
constexpr const char* kTimeStampPolicyOid = "1.3.6.1.4.1.55555.1.1";

std::string Sha256(const unsigned char* data, int size) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(data, static_cast<size_t>(size), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

// `der` must be one complete SEQUENCE, tag and length included, since it is stored as it stands.
// The bytes are copied, so the caller still frees its own buffer.
void AddUnsignedSequence(PKCS7_SIGNER_INFO* signer, int nid, const unsigned char* der, int size) {
  Asn1String value(ASN1_STRING_type_new(V_ASN1_SEQUENCE));
  if (!value || !ASN1_STRING_set(value.get(), der, size) ||
      !PKCS7_add_attribute(signer, nid, V_ASN1_SEQUENCE, value.get()))
    Fail("cannot add the time stamp to the signature");
  value.release();  // the attribute owns it now
}

// Builds a signer info with two authenticated attributes, the signing time and the digest of the
// signature value, then signs it. Both must be in place before the signing call, which covers the
// attributes and so ties the time to this one signature.
void AddCounterSignature(PKCS7_SIGNER_INFO* signer, EVP_PKEY* key, X509* certificate, time_t when) {
  SignerInfo counter(PKCS7_SIGNER_INFO_new());
  if (!counter || !PKCS7_SIGNER_INFO_set(counter.get(), certificate, key, EVP_sha256()))
    Fail("cannot make the counter-signature");
  // UTCTime has a two-digit year and covers 1950 to 2049. A time outside that gives null, which
  // the check below reports.
  Time signingTime(ASN1_UTCTIME_set(nullptr, when));
  const std::string digest =
      Sha256(ASN1_STRING_get0_data(signer->enc_digest), ASN1_STRING_length(signer->enc_digest));
  OctetString messageDigest(ASN1_OCTET_STRING_new());
  if (!signingTime || !messageDigest ||
      !ASN1_OCTET_STRING_set(messageDigest.get(),
                             reinterpret_cast<const unsigned char*>(digest.data()),
                             static_cast<int>(digest.size())))
    Fail("cannot make the counter-signature");
  if (!PKCS7_add_signed_attribute(counter.get(), NID_pkcs9_signingTime, V_ASN1_UTCTIME,
                                  signingTime.get()))
    Fail("cannot add the signing time");
  // The attribute has taken over the value. The release comes after the success check, so on
  // failure the handle still frees it.
  signingTime.release();
  if (!PKCS7_add_signed_attribute(counter.get(), NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                  messageDigest.get()))
    Fail("cannot add the message digest");
  messageDigest.release();
  if (!PKCS7_SIGNER_INFO_sign(counter.get()))
    Fail("cannot sign the counter-signature");
  unsigned char* der = nullptr;
  const int size = i2d_PKCS7_SIGNER_INFO(counter.get(), &der);
  // Owns the buffer before the size check, so that it is freed on a throw too.
  OpenSslBytes owned(der);
  if (size <= 0)
    Fail("cannot encode the counter-signature");
  AddUnsignedSequence(signer, NID_pkcs9_countersignature, der, size);
}

// What the clock callback answers with. OpenSSL gets a plain pointer to it, so it must live until
// the response has been made.
struct FixedTime {
  time_t when;
  int milliseconds;
};

// Replaces the clock of OpenSSL's time-stamp code, so that the token carries the requested time.
// Milliseconds become microseconds: 250 gives 250000. Returning 1 reports success.
int AnswerFixedTime(TS_RESP_CTX*, void* data, long* seconds, long* microseconds) {
  *seconds = static_cast<long>(static_cast<FixedTime*>(data)->when);
  *microseconds = static_cast<FixedTime*>(data)->milliseconds * 1000L;
  return 1;
}

void AddTimeStampToken(PKCS7_SIGNER_INFO* signer, EVP_PKEY* key, X509* certificate,
                       STACK_OF(X509) * chain, time_t when, int milliseconds) {
  const std::string digest =
      Sha256(ASN1_STRING_get0_data(signer->enc_digest), ASN1_STRING_length(signer->enc_digest));
  TimeStampRequest request(TS_REQ_new());
  MessageImprint imprint(TS_MSG_IMPRINT_new());
  Algorithm algorithm(X509_ALGOR_new());
  if (!request || !imprint || !algorithm || !TS_REQ_set_version(request.get(), 1) ||
      !X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) ||
      !TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) ||
      !TS_MSG_IMPRINT_set_msg(imprint.get(),
                              reinterpret_cast<unsigned char*>(const_cast<char*>(digest.data())),
                              static_cast<int>(digest.size())) ||
      !TS_REQ_set_msg_imprint(request.get(), imprint.get()) ||
      !TS_REQ_set_cert_req(request.get(), 1))
    Fail("cannot make the time-stamp request");
  Bio requestBytes(BIO_new(BIO_s_mem()));
  if (!requestBytes || !i2d_TS_REQ_bio(requestBytes.get(), request.get()))
    Fail("cannot encode the time-stamp request");

  TimeStampContext authority(TS_RESP_CTX_new());
  Asn1Object policy(OBJ_txt2obj(kTimeStampPolicyOid, 1));
  FixedTime fixed{when, milliseconds};
  if (!authority || !policy || !TS_RESP_CTX_set_signer_cert(authority.get(), certificate) ||
      !TS_RESP_CTX_set_signer_key(authority.get(), key) ||
      !TS_RESP_CTX_set_def_policy(authority.get(), policy.get()) ||
      !TS_RESP_CTX_add_md(authority.get(), EVP_sha256()) ||
      !TS_RESP_CTX_set_signer_digest(authority.get(), EVP_sha256()) ||
      !TS_RESP_CTX_set_clock_precision_digits(authority.get(), 3) ||
      (chain != nullptr && !TS_RESP_CTX_set_certs(authority.get(), chain)))
    Fail("the time-stamp authority's certificate or key cannot stamp");
  TS_RESP_CTX_set_time_cb(authority.get(), AnswerFixedTime, &fixed);
  TimeStampResponse response(TS_RESP_create_response(authority.get(), requestBytes.get()));
  if (!response ||
      ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get()))) != 0)
    Fail("the time-stamp authority refused to stamp");
  unsigned char* der = nullptr;
  const int size = i2d_PKCS7(TS_RESP_get_token(response.get()), &der);
  OpenSslBytes owned(der);
  if (size <= 0)
    Fail("cannot encode the time-stamp token");
  AddUnsignedSequence(signer, NidOf(kTimeStampTokenOid, "kvTimeStampToken"), der, size);
}

}  // namespace

int NidOf(const char* dotted, const char* shortName) {
  static std::mutex lock;
  // The lookup and the registration must be one step: two threads that both miss the identifier
  // would both try to create it, and the second creation would fail.
  std::lock_guard guard(lock);
  int nid = OBJ_txt2nid(dotted);
  if (nid == NID_undef)
    nid = OBJ_create(dotted, shortName, shortName);
  if (nid == NID_undef)
    Fail(std::string("cannot name the object ") + dotted);
  return nid;
}

void AddTimeStamp(PKCS7_SIGNER_INFO* signer, EVP_PKEY* authorityKey, X509* authorityCertificate,
                  STACK_OF(X509) * authorityChain, TimeStampForm form, time_t when,
                  int milliseconds) {
  if (milliseconds < 0 || milliseconds > 999)
    throw SignError("the milliseconds of a signing time are 0 to 999");
  if (signer->enc_digest == nullptr || ASN1_STRING_length(signer->enc_digest) <= 0)
    throw SignError("the signature has no value to stamp");
  if (form == TimeStampForm::kCounterSignature)
    AddCounterSignature(signer, authorityKey, authorityCertificate, when);
  else
    AddTimeStampToken(signer, authorityKey, authorityCertificate, authorityChain, when,
                      milliseconds);
}

}  // namespace kvsign
