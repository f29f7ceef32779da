// `kvsign verify`: the frame's own signer check of a file, as lines for a person or a script.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace kvsign {

struct VerifyOutcome {
  bool trusted = false;
  uint32_t status = 0;  // the trust result when not trusted
};

// What a trust result means, for the person who reads kvsign's error line.
std::string TrustFailureReason(uint32_t status);

// Checks the file at the host path `hostPath` on the current machine and prints `subject=`,
// `serial=` and `time=` lines (and `status=0x...` when it is not trusted).
VerifyOutcome VerifyAndReport(const std::string& hostPath, std::ostream& out);

}  // namespace kvsign
