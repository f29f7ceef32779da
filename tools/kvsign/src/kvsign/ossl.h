// The error that a failed signing step raises, and the PEM and memory-buffer helpers of the
// signing code.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "kovo/openssl_handles.h"

namespace kvsign {

// The signing code names the owners as its own.
using namespace kovo::ossl;

class SignError : public std::runtime_error {
 public:
  explicit SignError(const std::string& message) : std::runtime_error(message) {}
};

// Throws SignError with `what` and OpenSSL's own reason, when there is one.
[[noreturn]] void Fail(const std::string& what);

Bio MemoryBio(std::string_view bytes);
std::string BioBytes(BIO* bio);

// PEM in and out. A file may hold several certificates (a chain).
Key ReadKey(const std::string& pem, const std::string& what);
Certificate ReadCertificate(const std::string& pem, const std::string& what);
CertificateStack ReadCertificates(const std::string& pem, const std::string& what);
std::string KeyPem(EVP_PKEY* key);
std::string CertificatePem(X509* certificate);

}  // namespace kvsign
