// A PKCS #7 signer information in the Crypt32 form (CMSG_SIGNER_INFO), written as one block.
#pragma once

#include "crypt_flat_buffer.h"
#include "kovo/openssl_handles.h"

namespace plat {

// False when the signer information lacks a part that every signer has.
bool FlattenSignerInfo(const PKCS7_SIGNER_INFO* signer, FlatBuffer* out);

}  // namespace plat
