// The machine's development signing: a root that the machine trusts, a code-signing certificate
// under it whose subject is the maker's signer name, and a time-stamp authority, made on first
// use and kept under <root>/trust/dev/ (owner-only). Installed deliverables and stand-ins are
// signed with them.
#pragma once

#include <string>

#include "kvsign/signing.h"

namespace kvmachine {

// The machine's signing options, making the keys and certificates when the machine has none
// yet (and putting the root among the machine's trusted roots). Throws Failure when the folder
// holds only some of its files: it is never replaced, as files signed earlier depend on it.
kvsign::SignOptions DevelopmentSigning(const std::string& root, std::ostream& out);

// The signing options of another publisher: a code-signing certificate with `signerName` as its
// subject, issued by the machine's development root (made first when there is none), kept under
// <root>/trust/dev/publishers/ and made on first use. Throws Failure as DevelopmentSigning does.
kvsign::SignOptions PublisherSigning(const std::string& root, const std::string& signerName,
                                     std::ostream& out);

// True for a file that the machine can load or start (an ELF file); other files are not signed.
bool IsSignableBinary(const std::string& hostPath);

}  // namespace kvmachine
