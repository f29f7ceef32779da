/*
 * Lays out one parsed PKCS #7 signer as a CMSG_SIGNER_INFO inside a FlatBuffer. FlattenSignerInfo
 * reserves the fixed structure first and then fills it by byte offset from that base, while the
 * helpers append texts, arrays and blobs and point the matching fields at them. Positions travel
 * as offsets into the buffer rather than as addresses, so a helper can append data while its
 * caller goes on using the offsets it holds.
 */
#include "crypt_signer_info.h"

#include <openssl/objects.h>

#include <string>
#include <vector>

#include "crypt_objects.h"
#include "win32/crypt.h"

namespace plat {
namespace {

std::string DottedText(const ASN1_OBJECT* object) {
  char text[128];
  int size = OBJ_obj2txt(text, sizeof text, object, 1);
  // OBJ_obj2txt returns the length that the whole text needs, even when it had to cut it. A size
  // of 128 or more therefore means a truncated identifier, which is dropped rather than passed on;
  // 127 characters still fit.
  if (size <= 0 || static_cast<size_t>(size) >= sizeof text)
    return {};
  return std::string(text, static_cast<size_t>(size));
}

std::vector<uint8_t> TypeBytes(const ASN1_TYPE* value) {
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the encoding itself, so it has to be released
  // with OPENSSL_free once copied.
  int size = value != nullptr ? i2d_ASN1_TYPE(value, &der) : -1;
  if (size <= 0)
    return {};
  std::vector<uint8_t> bytes(der, der + size);
  OPENSSL_free(der);
  return bytes;
}

void PutText(FlatBuffer* out, size_t field, const std::string& text) {
  out->Point(field, out->AddText(text));
}

void PutAlgorithm(FlatBuffer* out, size_t field, const X509_ALGOR* algorithm) {
  if (algorithm == nullptr)
    return;
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  // `field` is the offset of a nested CRYPT_ALGORITHM_IDENTIFIER. Only its object identifier is
  // filled in; the algorithm's parameters are not carried over.
  PutText(out, field + offsetof(CRYPT_ALGORITHM_IDENTIFIER, pszObjId), DottedText(object));
}

void PutAttributes(FlatBuffer* out, size_t field, const STACK_OF(X509_ATTRIBUTE) * attributes) {
  const int count = attributes != nullptr ? sk_X509_ATTRIBUTE_num(attributes) : 0;
  out->Put(field + offsetof(CRYPT_ATTRIBUTES, cAttr), static_cast<DWORD>(count));
  if (count <= 0)
    return;
  // The entries are reserved as one run before any text or blob is added, because readers index
  // rgAttr as an array: entry 2 must lie exactly two CRYPT_ATTRIBUTE sizes after the first.
  const size_t array = out->AddStruct<CRYPT_ATTRIBUTE>(static_cast<size_t>(count));
  out->Point(field + offsetof(CRYPT_ATTRIBUTES, rgAttr), array);
  for (int i = 0; i < count; ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    const size_t at = array + sizeof(CRYPT_ATTRIBUTE) * static_cast<size_t>(i);
    PutText(out, at + offsetof(CRYPT_ATTRIBUTE, pszObjId),
            DottedText(X509_ATTRIBUTE_get0_object(attribute)));
    const int values = X509_ATTRIBUTE_count(attribute);
    out->Put(at + offsetof(CRYPT_ATTRIBUTE, cValue), static_cast<DWORD>(values));
    if (values <= 0)
      continue;
    const size_t blobs = out->AddStruct<CRYPT_ATTR_BLOB>(static_cast<size_t>(values));
    out->Point(at + offsetof(CRYPT_ATTRIBUTE, rgValue), blobs);
    for (int v = 0; v < values; ++v) {
      // Each value is stored as its complete DER encoding, tag and length included.
      std::vector<uint8_t> der = TypeBytes(X509_ATTRIBUTE_get0_type(attribute, v));
      out->PutBlob(blobs + sizeof(CRYPT_ATTR_BLOB) * static_cast<size_t>(v), der.data(),
                   der.size());
    }
  }
}

}  // namespace

bool FlattenSignerInfo(const PKCS7_SIGNER_INFO* signer, FlatBuffer* out) {
  // Checked before anything is added, so a refused signer leaves the buffer as it was.
  if (signer == nullptr || signer->issuer_and_serial == nullptr ||
      signer->issuer_and_serial->issuer == nullptr || signer->issuer_and_serial->serial == nullptr)
    return false;
  const size_t base = out->AddStruct<CMSG_SIGNER_INFO>();
  out->Put(base + offsetof(CMSG_SIGNER_INFO, dwVersion),
           static_cast<DWORD>(ASN1_INTEGER_get(signer->version)));
  std::vector<uint8_t> issuer = NameBytes(signer->issuer_and_serial->issuer);
  out->PutBlob(base + offsetof(CMSG_SIGNER_INFO, Issuer), issuer.data(), issuer.size());
  std::vector<uint8_t> serial = SerialBytes(signer->issuer_and_serial->serial);
  out->PutBlob(base + offsetof(CMSG_SIGNER_INFO, SerialNumber), serial.data(), serial.size());
  PutAlgorithm(out, base + offsetof(CMSG_SIGNER_INFO, HashAlgorithm), signer->digest_alg);
  PutAlgorithm(out, base + offsetof(CMSG_SIGNER_INFO, HashEncryptionAlgorithm),
               signer->digest_enc_alg);
  if (signer->enc_digest != nullptr)
    out->PutBlob(base + offsetof(CMSG_SIGNER_INFO, EncryptedHash),
                 ASN1_STRING_get0_data(signer->enc_digest),
                 static_cast<size_t>(ASN1_STRING_length(signer->enc_digest)));
  PutAttributes(out, base + offsetof(CMSG_SIGNER_INFO, AuthAttrs), signer->auth_attr);
  PutAttributes(out, base + offsetof(CMSG_SIGNER_INFO, UnauthAttrs), signer->unauth_attr);
  return true;
}

}  // namespace plat
