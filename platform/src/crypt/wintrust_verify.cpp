// WinVerifyTrust over OpenSSL: the signature of the appended SignedData must match the file's
// bytes, and its signer must chain to the machine's roots (wintrust.h has the rules).
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "crypt_signed_data.h"
#include "crypt_signed_file.h"
#include "win32/time.h"
#include "win32/wintrust.h"
#include "wintrust_machine_store.h"

namespace {

constexpr GUID kGenericVerifyV2 = WINTRUST_ACTION_GENERIC_VERIFY_V2;

// What WTD_STATEACTION_VERIFY leaves for WTD_STATEACTION_CLOSE. The answer is complete when the
// call returns, so the state only has to be known to be ours.
struct VerificationState {
  LONG result;
};

std::mutex& StateLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::set<VerificationState*>& States() {
  static auto* states = new std::set<VerificationState*>;
  return *states;
}

// Checks run against the layer's clock, so a machine whose clock a test fixes sees certificates
// expire as that clock says.
time_t LayerNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
  return static_cast<time_t>((ticks - kUnixEpochTicks) / 10000000ull);
}

// No CRL for a certificate of the chain means that no revocation is known for it: only the CRLs
// that the machine holds can speak, as with revocation data taken from the cache only.
int AcceptMissingRevocationList(int ok, X509_STORE_CTX* context) {
  if (!ok && X509_STORE_CTX_get_error(context) == X509_V_ERR_UNABLE_TO_GET_CRL)
    return 1;
  return ok;
}

LONG ChainFailure(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CERT_E_EXPIRED;
    case X509_V_ERR_CERT_REVOKED:
      return CERT_E_REVOKED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return CERT_E_UNTRUSTEDROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CERT_E_CHAINING;
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
      return CERT_E_REVOCATION_FAILURE;
    case X509_V_ERR_INVALID_PURPOSE:
      return CERT_E_WRONG_USAGE;
    default:
      return TRUST_E_FAIL;
  }
}

LONG VerifyChain(PKCS7* message, X509* signer, bool checkRevocation) {
  // A certificate that names its uses must name code signing among them.
  if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) &&
      !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN))
    return CERT_E_WRONG_USAGE;
  kovo::ossl::Store store = plat::LoadMachineTrustStore(checkRevocation);
  kovo::ossl::StoreContext context(X509_STORE_CTX_new());
  if (!store || !context)
    return TRUST_E_FAIL;
  if (X509_STORE_CTX_init(context.get(), store.get(), signer, message->d.sign->cert) != 1)
    return TRUST_E_FAIL;
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_time(parameters, LayerNow());
  if (checkRevocation) {
    X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    X509_STORE_CTX_set_verify_cb(context.get(), AcceptMissingRevocationList);
  }
  if (X509_verify_cert(context.get()) == 1)
    return 0;
  return ChainFailure(X509_STORE_CTX_get_error(context.get()));
}

bool KnowsEveryDigest(PKCS7* message) {
  if (!PKCS7_type_is_signed(message) || message->d.sign == nullptr)
    return false;
  STACK_OF(X509_ALGOR)* algorithms = message->d.sign->md_algs;
  for (int i = 0; i < sk_X509_ALGOR_num(algorithms); ++i)
    if (EVP_get_digestbyobj(sk_X509_ALGOR_value(algorithms, i)->algorithm) == nullptr)
      return false;
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(message);
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(signers); ++i) {
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, i);
    if (signer->digest_alg == nullptr ||
        EVP_get_digestbyobj(signer->digest_alg->algorithm) == nullptr)
      return false;
  }
  return true;
}

struct BioChainFreer {
  void operator()(BIO* chain) const { BIO_free_all(chain); }
};

// The digests of every algorithm that the message names, taken in one pass over the content and
// checked against each signer, as PKCS7_verify does over content that it reads itself; the pass
// reads the file in pieces, so no copy of the content is ever held.
LONG VerifyContent(PKCS7* message, const plat::SignedFile& file, uint64_t contentSize,
                   bool checkRevocation) {
  kovo::ossl::CertificateView signers(PKCS7_get0_signers(message, nullptr, 0));
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(message);
  if (!signers || infos == nullptr || sk_X509_num(signers.get()) != sk_PKCS7_SIGNER_INFO_num(infos))
    return TRUST_E_NOSIGNATURE;
  // Digest filters in front of a sink: what is written is digested by each and then dropped.
  BIO* sink = BIO_new(BIO_s_null());
  if (sink == nullptr)
    return TRUST_E_FAIL;
  std::unique_ptr<BIO, BioChainFreer> digests(PKCS7_dataInit(message, sink));
  if (!digests) {
    BIO_free(sink);
    return TRUST_E_FAIL;
  }
  bool written = true;
  const bool read =
      file.ForEachContentPiece(contentSize, [&](const unsigned char* bytes, size_t size) {
        written = written &&
                  BIO_write(digests.get(), bytes, static_cast<int>(size)) == static_cast<int>(size);
      });
  if (!read)
    return CRYPT_E_FILE_ERROR;
  if (!written)
    return TRUST_E_FAIL;
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i)
    if (PKCS7_signatureVerify(digests.get(), message, sk_PKCS7_SIGNER_INFO_value(infos, i),
                              sk_X509_value(signers.get(), i)) <= 0)
      return TRUST_E_BAD_DIGEST;
  return VerifyChain(message, sk_X509_value(signers.get(), 0), checkRevocation);
}

LONG VerifyFile(const WINTRUST_DATA& data) {
  if (data.dwUnionChoice != WTD_CHOICE_FILE || data.pFile == nullptr)
    return TRUST_E_SUBJECT_FORM_UNKNOWN;
  const WINTRUST_FILE_INFO& info = *data.pFile;
  const bool haveHandle = info.hFile != nullptr && info.hFile != INVALID_HANDLE_VALUE;
  const plat::SignedFile file = haveHandle ? plat::SignedFile::OfHandle(info.hFile)
                                           : plat::SignedFile::AtPath(info.pcwszFilePath);
  if (!file.readable())
    return CRYPT_E_FILE_ERROR;
  plat::SignatureTail tail;
  switch (file.ReadTail(&tail)) {
    case plat::TailResult::kReadError:
      return CRYPT_E_FILE_ERROR;
    case plat::TailResult::kUnsigned:
      return TRUST_E_NOSIGNATURE;
    case plat::TailResult::kSigned:
      break;
  }
  const bool checkRevocation = data.fdwRevocationChecks != WTD_REVOKE_NONE &&
                               !(data.dwProvFlags & WTD_REVOCATION_CHECK_NONE);
  kovo::ossl::Pkcs7 message = plat::ParseDetachedSignedData(tail.signature);
  LONG result = TRUST_E_NOSIGNATURE;
  // A digest that OpenSSL does not know fails inside the digest setup on a path that loses
  // memory, so the message is refused before it gets there.
  if (message)
    result = KnowsEveryDigest(message.get())
                 ? VerifyContent(message.get(), file, tail.contentSize, checkRevocation)
                 : TRUST_E_BAD_DIGEST;
  ERR_clear_error();
  return result;
}

}  // namespace

LONG WinVerifyTrust(HWND, GUID* action, LPVOID data) {
  if (action == nullptr || *action != kGenericVerifyV2)
    return TRUST_E_ACTION_UNKNOWN;
  auto* trust = static_cast<WINTRUST_DATA*>(data);
  if (trust == nullptr || trust->cbStruct < sizeof(WINTRUST_DATA))
    return E_INVALIDARG;
  try {
    if (trust->dwStateAction == WTD_STATEACTION_CLOSE) {
      auto* state = static_cast<VerificationState*>(trust->hWVTStateData);
      std::lock_guard lock(StateLock());
      if (state != nullptr && States().erase(state) == 1)
        delete state;
      trust->hWVTStateData = nullptr;
      return 0;
    }
    if (trust->dwStateAction != WTD_STATEACTION_VERIFY &&
        trust->dwStateAction != WTD_STATEACTION_IGNORE)
      return E_INVALIDARG;
    const LONG result = VerifyFile(*trust);
    if (trust->dwStateAction == WTD_STATEACTION_VERIFY) {
      auto* state = new VerificationState{result};
      std::lock_guard lock(StateLock());
      States().insert(state);
      trust->hWVTStateData = state;
    }
    return result;
  } catch (...) {
    ERR_clear_error();
    return E_OUTOFMEMORY;
  }
}
