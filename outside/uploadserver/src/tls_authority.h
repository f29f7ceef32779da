// The machine's TLS test authority: a root that the machine's TLS roots trust (<root>/trust/tls/)
// and that issues the certificates of the test servers of that machine. Its key stays in
// <root>/trust/dev/ (owner-only).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace uploadserver {

struct TlsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct KeyAndCertificatePem {
  std::string keyPem;
  std::string certificatePem;
};

// When a certificate holds, in seconds from now.
struct Validity {
  long fromSeconds = -3600;
  long untilSeconds = 10L * 365 * 86400;
};

// A new self-signed authority (P-256). Throws TlsError.
KeyAndCertificatePem MakeTlsAuthority(const std::string& commonName);

// A server certificate for the given DNS names and IP addresses, issued by `authority`.
KeyAndCertificatePem IssueServerCertificate(const KeyAndCertificatePem& authority,
                                            const std::vector<std::string>& dnsNames,
                                            const std::vector<std::string>& ipAddresses,
                                            const Validity& validity = {});

// Makes the machine's test authority on first use and puts it among the machine's TLS roots;
// returns it. Throws TlsError when the root cannot hold it.
KeyAndCertificatePem InstallTestAuthority(const std::string& machineRoot);

// The authority of a machine, or a TlsError when the machine has none yet.
KeyAndCertificatePem LoadTestAuthority(const std::string& machineRoot);

}  // namespace uploadserver
