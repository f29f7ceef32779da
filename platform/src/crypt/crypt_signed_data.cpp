/*
 * Parses DER into a PKCS7 object and narrows it check by check, so that callers can go straight to
 * the signers of a non-null result.
 */
#include "crypt_signed_data.h"

#include <openssl/err.h>

namespace plat {

kovo::ossl::Pkcs7 ParseDetachedSignedData(std::string_view der) {
  if (der.empty() || der.size() > 0x7FFFFFFF)
    return nullptr;
  const auto* next = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = next + der.size();
  kovo::ossl::Pkcs7 message(d2i_PKCS7(nullptr, &next, static_cast<long>(der.size())));
  ERR_clear_error();
  // next has moved past the parsed message, so stopping short of end means trailing bytes.
  if (!message || next != end || !PKCS7_type_is_signed(message.get()))
    return nullptr;
  if (message->d.sign == nullptr || !PKCS7_get_detached(message.get()))
    return nullptr;
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(message.get());
  if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) < 1)
    return nullptr;
  return message;
}

}  // namespace plat
