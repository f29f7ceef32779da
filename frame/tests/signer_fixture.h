// Certificates and signed files for the signer check's tests, made at test time: a machine root
// with its CRL, the maker's certificates under both signer names and in other letter case,
// another publisher, an expired and a revoked maker certificate, a root that the machine does
// not trust, and a time-stamp authority.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "kvsign/certificates.h"
#include "kvsign/signing.h"
#include "plat/machine.h"
#include "temp_machine.h"

namespace signertest {

inline constexpr uint64_t kMakerSerial = 0xAB12;  // bytes 0x12, 0xAB, least significant first
inline constexpr uint64_t kRevokedSerial = 0x5150;
inline constexpr const char* kOtherPublisher = "Other Publisher Ltd.";
// 2026-03-04 05:06:07 UTC; the tests run in a zone two hours east of UTC.
inline constexpr time_t kStampTime = 1772600767;
inline constexpr const wchar_t* kStampLocalText = L"2026/03/04 07:06:07";

struct Certificates {
  kvsign::KeyAndCertificate root, untrustedRoot, maker, makerSecondName, makerOtherCase, other,
      expired, revoked, untrusted, timeStamping;
  std::string revocationList;
};

inline kvsign::KeyAndCertificate Leaf(
    const std::string& name, uint64_t serial, const kvsign::KeyAndCertificate& issuer,
    kvsign::CertificateUse use = kvsign::CertificateUse::kCodeSigning) {
  kvsign::CertificateRequest request;
  request.commonName = name;
  request.organization = name;
  request.serial = serial;
  request.use = use;
  request.issuer = &issuer;
  return kvsign::MakeCertificate(request);
}

inline const Certificates& TestCertificates() {
  static const Certificates* const certificates = [] {
    auto* made = new Certificates;
    kvsign::CertificateRequest root;
    root.commonName = "Kovo Test Root";
    root.use = kvsign::CertificateUse::kAuthority;
    made->root = kvsign::MakeCertificate(root);
    root.commonName = "Stranger Root";
    made->untrustedRoot = kvsign::MakeCertificate(root);

    kvsign::CertificateRequest maker;
    maker.commonName = "Kovobyn Computer Inc.";
    maker.organization = "Kovobyn Computer Inc.";
    maker.email = "signing@kovobyn.example";
    maker.url = "https://kovobyn.example/";
    maker.serial = kMakerSerial;
    maker.issuer = &made->root;
    made->maker = kvsign::MakeCertificate(maker);

    made->makerSecondName = Leaf("KOVOBYN COMPUTER INCORPORATION", 0x21, made->root);
    made->makerOtherCase = Leaf("KOVOBYN computer inc.", 0x22, made->root);
    made->other = Leaf(kOtherPublisher, 0x23, made->root);
    made->revoked = Leaf("Kovobyn Computer Inc.", kRevokedSerial, made->root);
    made->untrusted = Leaf("Kovobyn Computer Inc.", 0x24, made->untrustedRoot);
    made->timeStamping =
        Leaf("Kovo Test Time Stamps", 0x25, made->root, kvsign::CertificateUse::kTimeStamping);

    kvsign::CertificateRequest expired = maker;
    expired.serial = 0x26;
    expired.notBefore = time(nullptr) - 400 * 24 * 3600;
    expired.notAfter = time(nullptr) - 30 * 24 * 3600;
    made->expired = kvsign::MakeCertificate(expired);

    made->revocationList = kvsign::MakeRevocationList(made->root, {kRevokedSerial});
    return made;
  }();
  return *certificates;
}

inline kvsign::SignOptions SignedBy(const kvsign::KeyAndCertificate& signer) {
  kvsign::SignOptions options;
  options.keyPem = signer.keyPem;
  options.certificatePem = signer.certificatePem;
  return options;
}

inline kvsign::SignOptions Stamped(kvsign::SignOptions options, kvsign::TimeStampForm form) {
  options.timeStampKeyPem = TestCertificates().timeStamping.keyPem;
  options.timeStampCertificatePem = TestCertificates().timeStamping.certificatePem;
  options.timeStampForm = form;
  options.signingTime = kStampTime;
  return options;
}

// A machine that trusts the test root and holds its CRL; files go to one program folder.
class SignerMachineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "KVT-2", 1);
    tzset();
    TestCertificates();
  }

  void SetUp() override {
    machine_.WriteFile("trust/roots/kovo-test-root.pem", TestCertificates().root.certificatePem);
    machine_.WriteFile("trust/crl/kovo-test-root.crl", TestCertificates().revocationList);
  }

  // Writes the file and gives its Windows path.
  std::wstring Place(const std::string& name, const std::string& bytes) {
    machine_.WriteFile("drive_c/Program Files/KOVO/Signed/" + name, bytes);
    return L"C:\\Program Files\\KOVO\\Signed\\" + std::wstring(name.begin(), name.end());
  }
  std::string HostPath(const std::string& name) const {
    return machine_.Path("drive_c/Program Files/KOVO/Signed/" + name);
  }

  static std::string Payload() { return std::string("module bytes\0\x01\x02\x03", 16); }

  plat::testing::TempMachine machine_;
};

}  // namespace signertest
