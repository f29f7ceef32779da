// CryptQueryObject and the message calls: the embedded signed message of a file, its signers and
// the certificates that it carries.
#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypt_flat_buffer.h"
#include "crypt_objects.h"
#include "crypt_signed_data.h"
#include "crypt_signed_file.h"
#include "crypt_signer_info.h"
#include "win32/crypt.h"

namespace {

// Returns FALSE so that a caller can record the error and leave in a single return statement.
// HRESULT-style codes such as E_INVALIDARG are signed, hence the casts to DWORD at the calls.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The DER signature of the object: a file's is read alone, a blob's is a view of its bytes.
enum class Found { kSignature, kNone, kReadError };

// On kSignature, `signature` is a view and owns nothing: for a file it points into
// `*readSignature`, for a blob into the caller's bytes. Either must stay alive and unchanged while
// the view is used. On the other results neither output is written.
Found SignatureOf(DWORD objectType, const void* object, std::string* readSignature,
                  std::string_view* signature) {
  if (objectType == CERT_QUERY_OBJECT_FILE) {
    const plat::SignedFile file = plat::SignedFile::AtPath(static_cast<const wchar_t*>(object));
    plat::SignatureTail tail;
    // A file that is not readable takes the kReadError branch without ReadTail being called.
    switch (file.readable() ? file.ReadTail(&tail) : plat::TailResult::kReadError) {
      case plat::TailResult::kReadError:
        return Found::kReadError;
      case plat::TailResult::kUnsigned:
        return Found::kNone;
      case plat::TailResult::kSigned:
        break;
    }
    *readSignature = std::move(tail.signature);
    *signature = *readSignature;
    return Found::kSignature;
  }
  const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(object);
  // Only a null pointer with a nonzero size is refused here; an empty blob goes on as a
  // zero-length view, for which a null pointer is valid.
  if (blob->cbData != 0 && blob->pbData == nullptr)
    return Found::kReadError;
  const std::optional<plat::AppendedSignature> parts = plat::SplitAppendedSignature(
      std::string_view(reinterpret_cast<const char*>(blob->pbData), blob->cbData));
  if (!parts)
    return Found::kNone;
  *signature = parts->signature;
  return Found::kSignature;
}

// Reads `d.sign` without checking the content type, so the message must already be known to be
// signed data.
std::unique_ptr<plat::CertificateStore> StoreOf(PKCS7* message) {
  auto store = std::make_unique<plat::CertificateStore>();
  STACK_OF(X509)* certificates = message->d.sign->cert;
  // The certificate set is optional in signed data; a null stack gives an empty store, not an
  // error.
  for (int i = 0; certificates != nullptr && i < sk_X509_num(certificates); ++i) {
    X509* certificate = sk_X509_value(certificates, i);
    // sk_X509_value only lends its pointer. The extra reference keeps the certificate alive in the
    // store after the message is freed, which happens at the end of CryptQueryObject when the
    // caller asked for no message handle.
    X509_up_ref(certificate);
    store->certificates.emplace_back(certificate);
  }
  return store;
}

}  // namespace

BOOL CryptQueryObject(DWORD objectType, const void* object, DWORD expectedContentTypeFlags,
                      DWORD expectedFormatTypeFlags, DWORD, DWORD* encoding, DWORD* contentType,
                      DWORD* formatType, HCERTSTORE* store, HCRYPTMSG* message,
                      const void** context) {
  if (object == nullptr ||
      (objectType != CERT_QUERY_OBJECT_FILE && objectType != CERT_QUERY_OBJECT_BLOB))
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  // The handles are cleared before the object is examined, so a caller that gets "no match" or a
  // read error finds null in them. `context` is never filled with anything else. The encoding and
  // type outputs are written only once a signature has parsed.
  if (store != nullptr)
    *store = nullptr;
  if (message != nullptr)
    *message = nullptr;
  if (context != nullptr)
    *context = nullptr;
  // Both bits must be present in the caller's masks; further bits are ignored. A mask without them
  // fails before any file is opened.
  if (!(expectedContentTypeFlags & CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED) ||
      !(expectedFormatTypeFlags & CERT_QUERY_FORMAT_FLAG_BINARY))
    return Fail(static_cast<DWORD>(CRYPT_E_NO_MATCH));
  try {
    // Declared outside SignatureOf because `signature` may point into it until the parse below is
    // done.
    std::string readSignature;
    std::string_view signature;
    const Found found = SignatureOf(objectType, object, &readSignature, &signature);
    if (found == Found::kReadError)
      return Fail(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
    kovo::ossl::Pkcs7 signedData =
        found == Found::kSignature ? plat::ParseDetachedSignedData(signature) : nullptr;
    // Null either because the object carries no signature or because its bytes did not parse; the
    // caller sees the same code for both.
    if (!signedData)
      return Fail(static_cast<DWORD>(CRYPT_E_NO_MATCH));
    if (encoding != nullptr)
      *encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    if (contentType != nullptr)
      *contentType = CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED;
    if (formatType != nullptr)
      *formatType = CERT_QUERY_FORMAT_BINARY;
    if (store != nullptr) {
      // The store must be filled before the message block below, which moves `signedData` away and
      // leaves it null.
      std::unique_ptr<plat::CertificateStore> certificates = StoreOf(signedData.get());
      // The address is taken before the move, since the unique_ptr may already be empty when the
      // arguments of Add are evaluated.
      const void* key = certificates.get();
      *store = const_cast<void*>(plat::Stores().Add(std::move(certificates), key));
    }
    if (message != nullptr) {
      auto owned = std::make_unique<plat::CryptMessage>();
      owned->message = std::move(signedData);
      const void* key = owned.get();
      *message = const_cast<void*>(plat::Messages().Add(std::move(owned), key));
    }
    return TRUE;
  } catch (...) {
    // OpenSSL keeps its errors in a per-thread queue; leftovers would otherwise show up in a
    // later, unrelated call.
    ERR_clear_error();
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL CryptMsgGetParam(HCRYPTMSG message, DWORD paramType, DWORD index, void* data, DWORD* size) {
  plat::CryptMessage* found = plat::Messages().Find(message);
  if (found == nullptr || size == nullptr)
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(found->message.get());
  // With no signers the count is 0, so the count query answers 0 and every index is out of range.
  const int count = signers != nullptr ? sk_PKCS7_SIGNER_INFO_num(signers) : 0;
  try {
    plat::FlatBuffer out;
    if (paramType == CMSG_SIGNER_COUNT_PARAM) {
      // AddStruct runs first, as an argument, so the room exists before Put copies the value into
      // it.
      out.Put(out.AddStruct<DWORD>(), static_cast<DWORD>(count));
    } else if (paramType == CMSG_SIGNER_INFO_PARAM) {
      // Compared as unsigned, so with 1 signer both 1 and 0xFFFFFFFF are refused before the index
      // is narrowed to int.
      if (index >= static_cast<DWORD>(count))
        return Fail(static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
      if (!plat::FlattenSignerInfo(sk_PKCS7_SIGNER_INFO_value(signers, static_cast<int>(index)),
                                   &out))
        return Fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    } else {
      return Fail(static_cast<DWORD>(E_INVALIDARG));
    }
    // The block is rebuilt on each call, so the size query and the fetch that follows do the same
    // work; for the signer count the size is that of one DWORD.
    return out.CopyOut(data, size);
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL CryptMsgClose(HCRYPTMSG message) {
  // Closing a null handle counts as success, so cleanup code can call this without checking.
  if (message == nullptr)
    return TRUE;
  return plat::Messages().Remove(message) ? TRUE : Fail(static_cast<DWORD>(E_INVALIDARG));
}
