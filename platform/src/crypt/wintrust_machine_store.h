// The machine's trust anchors for signature checks: the root certificates in
// <root>/trust/roots/*.pem and, when revocation is checked, the CRLs in <root>/trust/crl/.
#pragma once

#include "kovo/openssl_handles.h"

namespace plat {

// A store with every certificate and CRL that parses; files that do not parse are passed over,
// so one broken file cannot make the others unusable. Empty when there is no machine root.
kovo::ossl::Store LoadMachineTrustStore(bool withRevocationLists);

}  // namespace plat
