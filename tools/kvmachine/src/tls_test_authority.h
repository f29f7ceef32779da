// The machine's TLS test authority: made on first install and put among the machine's TLS roots,
// so the test servers of the machine (KovoUploadServer) are trusted with every check on.
#pragma once

#include <ostream>
#include <string>

namespace kvmachine {

void InstallTlsTestAuthority(const std::string& root, std::ostream& out);

}  // namespace kvmachine
