// Appending a signature to a file: a DER PKCS #7 SignedData over the file's bytes (detached),
// with the program's opus info among the authenticated attributes and, when a time-stamp
// authority is given, its time stamp among the unauthenticated ones; then the trailer of
// appended signatures. A counter-signature names its signer only by issuer and serial number,
// so the authority's certificate and chain travel in the message's certificates, where readers
// look for them; a time-stamp token carries them itself.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace kvsign {

enum class TimeStampForm {
  kToken,             // an RFC 3161 time-stamp token
  kCounterSignature,  // a PKCS #9 counter-signature with a signing time
};

struct SignOptions {
  std::string keyPem;
  std::string certificatePem;
  std::string chainPem;         // more certificates to carry (intermediates); may be empty
  std::string timeStampKeyPem;  // both empty: no time stamp
  std::string timeStampCertificatePem;
  std::string timeStampChainPem;  // the authority's intermediates; may be empty
  TimeStampForm timeStampForm = TimeStampForm::kToken;
  time_t signingTime = 0;       // 0: now
  int signingMilliseconds = 0;  // of the RFC 3161 token's time (0-999)
  std::wstring programName;     // the opus info's program name; empty: none
  std::string moreInfoUrl;      // the opus info's more-information link; empty: none
  std::string publisherUrl;     // the opus info's publisher link; empty: none
};

// `content` followed by its signature and the trailer. A content that is signed already gets
// its old signature replaced. Throws SignError.
std::string SignBytes(std::string_view content, const SignOptions& options);

// The content of a signed file without its signature (the bytes themselves when unsigned).
std::string_view WithoutSignature(std::string_view bytes);

// Signs the file in place, writing beside it and renaming, so that a reader sees the old or the
// new file, never a part. Throws SignError.
void SignFile(const std::string& path, const SignOptions& options);

// Reads a whole file; throws SignError naming `what` when it cannot.
std::string ReadWholeFile(const std::string& path, const std::string& what);

}  // namespace kvsign
