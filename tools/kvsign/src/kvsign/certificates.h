// Making keys, certificates and CRLs: the development signing root of a machine, its
// code-signing certificate, and the test certificates (other publishers, expired, untrusted,
// revoked, time-stamp authorities).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace kvsign {

struct KeyAndCertificate {
  std::string keyPem;
  std::string certificatePem;
};

enum class CertificateUse { kAuthority, kCodeSigning, kTimeStamping };

struct CertificateRequest {
  std::string commonName;
  std::string organization;  // empty: none
  std::string email;         // subject alternative name; empty: none
  std::string url;           // subject alternative name; empty: none
  uint64_t serial = 1;
  CertificateUse use = CertificateUse::kCodeSigning;
  time_t notBefore = 0;                       // 0: an hour ago
  time_t notAfter = 0;                        // 0: ten years after notBefore
  const KeyAndCertificate* issuer = nullptr;  // null: self-signed
};

// A new P-256 key and its certificate. Throws SignError.
KeyAndCertificate MakeCertificate(const CertificateRequest& request);

// A CRL of `issuer` (PEM) that revokes the given serial numbers, valid from an hour ago for
// thirty days.
std::string MakeRevocationList(const KeyAndCertificate& issuer,
                               const std::vector<uint64_t>& revokedSerials);

}  // namespace kvsign
