// The time stamp of a signature: a time-stamp authority's answer over the signer's signature
// value, kept among the signer's unauthenticated attributes.
#pragma once

#include <openssl/pkcs7.h>

#include <ctime>

#include "kvsign/signing.h"

namespace kvsign {

// `signer` must be signed already (its signature value is what is stamped). `authorityChain`
// (may be null) goes into a token with the authority's certificate; a counter-signature's
// certificates are the caller's to add to the message. Throws SignError.
void AddTimeStamp(PKCS7_SIGNER_INFO* signer, EVP_PKEY* authorityKey, X509* authorityCertificate,
                  STACK_OF(X509) * authorityChain, TimeStampForm form, time_t when,
                  int milliseconds);

// The NID of a dotted object identifier, made known to OpenSSL on first use.
int NidOf(const char* dotted, const char* shortName);

}  // namespace kvsign
