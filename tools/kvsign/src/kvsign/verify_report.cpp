/*
 * Runs the frame's signature check on one file and turns its result into text. VerifyAndReport
 * converts the host path to a Windows path, calls the check, prints the signer's details as
 * key=value lines and returns the verdict with its status. TrustFailureReason then gives a
 * sentence for that status; the caller decides whether to show it.
 */
#include "kvsign/verify_report.h"

#include <cstdio>
#include <filesystem>

#include "frame/signer_check.h"
#include "plat/machine.h"
#include "plat/text.h"

namespace kvsign {
namespace {

// A field that the check left null prints as an empty value, so the line is still there for a
// script.
std::string Text(const wchar_t* text) {
  return text != nullptr ? plat::ToUtf8(text) : std::string();
}

}  // namespace

std::string TrustFailureReason(uint32_t status) {
  switch (status) {
    case 0x800B0100u:
      return "the file carries no signature";
    case 0x80096010u:
      return "the file was changed after it was signed";
    case 0x800B0109u:
      return "the signature chains to a root that this machine does not trust (trust/roots)";
    case 0x800B010Au:
      return "the signer's certificate chain cannot be built";
    case 0x800B0101u:
      return "a certificate of the signature has expired";
    case 0x800B010Cu:
      return "a certificate of the signature is revoked (trust/crl)";
    case 0x800B010Eu:
      return "the revocation of a certificate cannot be checked";
    case 0x800B0110u:
      return "the signer's certificate is not for code signing";
    case 0x800700CEu:
      return "the path is longer than 259 characters";
    default:
      break;
  }
  // Unlisted codes keep their number in the message: 0x80004005 ends in "(status 0x80004005)".
  char text[64];
  std::snprintf(text, sizeof text, "the signature is not trusted (status 0x%08X)", status);
  return text;
}

VerifyOutcome VerifyAndReport(const std::string& hostPath, std::ostream& out) {
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(hostPath, error).string();
  // If the path cannot be made absolute, the path as given is converted instead.
  const std::wstring windowsPath = plat::ToWindowsPath(error ? hostPath : absolute);
  SignatureInfo info{};
  VerifyOutcome outcome;
  outcome.trusted = VerifyFileSignature(windowsPath.c_str(), &info);
  outcome.status = info.status;
  // These three lines are printed for untrusted files too, with whatever the check filled in.
  out << "subject=" << Text(info.subject) << "\n";
  out << "serial=" << Text(info.serial) << "\n";
  out << "time=" << Text(info.signingTime) << "\n";
  if (!outcome.trusted) {
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", outcome.status);
    out << "status=" << status << "\n";
  }
  // Releases the texts that `info` points to, so it must come after the printing. The outcome
  // holds plain values and stays valid.
  FreeSignatureInfo(&info);
  return outcome;
}

}  // namespace kvsign
