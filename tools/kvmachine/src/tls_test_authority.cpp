/*
 * Installs the TLS test authority into a machine root by calling the upload server's own code,
 * turns its TlsError into Failure, and reports where the authority lies once that has succeeded.
 */
#include "tls_test_authority.h"

#include "failure.h"
#include "tls_authority.h"

namespace kvmachine {

void InstallTlsTestAuthority(const std::string& root, std::ostream& out) {
  try {
    uploadserver::InstallTestAuthority(root);
  } catch (const uploadserver::TlsError& e) {
    throw Failure(std::string("cannot install the TLS test authority: ") + e.what());
  }
  out << "TLS test authority in trust/tls\n";
}

}  // namespace kvmachine
