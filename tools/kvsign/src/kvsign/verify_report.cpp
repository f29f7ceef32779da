#include "kvsign/verify_report.h"

#include <cstdio>
#include <filesystem>

#include "frame/signer_check.h"
#include "plat/machine.h"
#include "plat/text.h"

namespace kvsign {
namespace {

std::string Text(const wchar_t* text) {
  return text != nullptr ? plat::ToUtf8(text) : std::string();
}

}  // namespace

VerifyOutcome VerifyAndReport(const std::string& hostPath, std::ostream& out) {
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(hostPath, error).string();
  const std::wstring windowsPath = plat::ToWindowsPath(error ? hostPath : absolute);
  SignatureInfo info{};
  VerifyOutcome outcome;
  outcome.trusted = VerifyFileSignature(windowsPath.c_str(), &info);
  outcome.status = info.status;
  out << "subject=" << Text(info.subject) << "\n";
  out << "serial=" << Text(info.serial) << "\n";
  out << "time=" << Text(info.signingTime) << "\n";
  if (!outcome.trusted) {
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", outcome.status);
    out << "status=" << status << "\n";
  }
  FreeSignatureInfo(&info);
  return outcome;
}

}  // namespace kvsign
