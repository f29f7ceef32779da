// Parsing of the appended SignedData, shared by the trust verification and the message calls.
#pragma once

#include <string_view>

#include "kovo/openssl_handles.h"

namespace plat {

// The SignedData when `der` is exactly one PKCS #7 signed message with detached content and at
// least one signer; else null.
kovo::ossl::Pkcs7 ParseDetachedSignedData(std::string_view der);

}  // namespace plat
