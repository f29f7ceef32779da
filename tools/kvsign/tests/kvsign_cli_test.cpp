// kvsign's command line as scripts use it: sign, then verify against a machine's roots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvsign/certificates.h"
#include "kvsign/signing.h"
#include "run_program.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

using ::testing::HasSubstr;

// A status of -1 means popen failed or the command did not end by a normal exit, so it cannot be
// mistaken for an exit code of kvsign. The output holds standard output and standard error
// together.
struct ProgramRun {
  int status = -1;
  std::string output;
};

ProgramRun Kvsign(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {KVSIGN_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  plat::testing::RunOptions options;
  options.unset = {"KOVO_MACHINE"};
  const plat::testing::ProgramRun run = plat::testing::RunProgram(words, options);
  return {run.status, run.output + run.errors};
}

class KvsignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvsign::CertificateRequest request;
    request.commonName = "Kvsign Test Root";
    request.use = kvsign::CertificateUse::kAuthority;
    const kvsign::KeyAndCertificate root = kvsign::MakeCertificate(request);
    request = {};
    request.commonName = "Kovobyn Computer Inc.";
    request.serial = 0x0102;
    request.issuer = &root;
    const kvsign::KeyAndCertificate signer = kvsign::MakeCertificate(request);
    request.commonName = "Kvsign Test Time Stamps";
    request.serial = 0x0103;
    request.use = kvsign::CertificateUse::kTimeStamping;
    const kvsign::KeyAndCertificate stamps = kvsign::MakeCertificate(request);
    request.commonName = "Kvsign Test Time Stamp Authority";
    request.serial = 0x0104;
    request.use = kvsign::CertificateUse::kAuthority;
    const kvsign::KeyAndCertificate stampsAuthority = kvsign::MakeCertificate(request);
    request.commonName = "Kvsign Test Chained Time Stamps";
    request.serial = 0x0105;
    request.use = kvsign::CertificateUse::kTimeStamping;
    request.issuer = &stampsAuthority;
    const kvsign::KeyAndCertificate chainedStamps = kvsign::MakeCertificate(request);
    machine_.WriteFile("trust/roots/root.pem", root.certificatePem);
    machine_.WriteFile("keys/signer.key", signer.keyPem);
    machine_.WriteFile("keys/signer.pem", signer.certificatePem);
    machine_.WriteFile("keys/tsa.key", stamps.keyPem);
    machine_.WriteFile("keys/tsa.pem", stamps.certificatePem);
    machine_.WriteFile("keys/tsa-ca.pem", stampsAuthority.certificatePem);
    machine_.WriteFile("keys/chained-tsa.key", chainedStamps.keyPem);
    machine_.WriteFile("keys/chained-tsa.pem", chainedStamps.certificatePem);
    machine_.WriteFile("drive_c/Tools/tool.exe", "tool bytes");
  }
  std::string Keys(const char* name) const { return machine_.Path(std::string("keys/") + name); }
  std::string Tool() const { return machine_.Path("drive_c/Tools/tool.exe"); }

  plat::testing::TempMachine machine_;
};

TEST_F(KvsignTest, SignsAndVerifiesWithTheMachinesRoots) {
  // The unsigned file has to fail first; otherwise the successes below would not show that signing
  // made the difference.
  EXPECT_EQ(Kvsign({"verify", "--machine", machine_.root(), Tool()}).status, 1);

  // The second round signs the file that the first round already signed, which the
  // WithoutSignature check after the loop relies on.
  for (const char* form : {"token", "countersignature"}) {
    SCOPED_TRACE(form);
    ProgramRun signing =
        Kvsign({"sign", "--key", Keys("signer.key"), "--cert", Keys("signer.pem"), "--tsa-key",
                Keys("tsa.key"), "--tsa-cert", Keys("tsa.pem"), "--tsa-form", form, Tool()});
    ASSERT_EQ(signing.status, 0) << signing.output;
    ProgramRun verifying = Kvsign({"verify", "--machine", machine_.root(), Tool()});
    EXPECT_EQ(verifying.status, 0) << verifying.output;
    EXPECT_THAT(verifying.output, HasSubstr("subject=Kovobyn Computer Inc.\n"));
    // The serial 0x0102 from SetUp is printed in hex with its leading zero.
    EXPECT_THAT(verifying.output, HasSubstr("serial=0102\n"));
    EXPECT_THAT(verifying.output, ::testing::ContainsRegex("time=[0-9]{4}/[0-9]{2}/[0-9]{2} "));
  }
  // Signing again replaced the signature rather than signing the old one.
  const std::string bytes = machine_.ReadFile("drive_c/Tools/tool.exe");
  EXPECT_EQ(kvsign::WithoutSignature(bytes), "tool bytes");

  // The new text is as long as the old one, ten bytes, and substr(10) keeps everything after it.
  // One content byte differs while the signature stays intact.
  machine_.WriteFile("drive_c/Tools/tool.exe", "tool bytez" + bytes.substr(10));
  ProgramRun tampered = Kvsign({"verify", "--machine", machine_.root(), Tool()});
  EXPECT_EQ(tampered.status, 1);
  EXPECT_THAT(tampered.output, HasSubstr("status=0x80096010"));
  EXPECT_THAT(tampered.output,
              HasSubstr("kvsign: " + Tool() + ": the file was changed after it was signed"));
}

// The signature of a file as a reader gets it through the layer: the message's certificates and
// its first signer.
class ReadSignature {
 public:
  explicit ReadSignature(const std::wstring& path) {
    DWORD contentType = 0, formatType = 0;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                          CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                          0, &encoding_, &contentType, &formatType, &store_, &message_, nullptr))
      return;
    DWORD size = 0;
    if (!CryptMsgGetParam(message_, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size))
      return;
    signer_.resize(size / sizeof(uint64_t) + 1);
    if (!CryptMsgGetParam(message_, CMSG_SIGNER_INFO_PARAM, 0, signer_.data(), &size))
      signer_.clear();
  }
  ~ReadSignature() {
    if (store_ != nullptr)
      CertCloseStore(store_, 0);
    if (message_ != nullptr)
      CryptMsgClose(message_);
  }
  ReadSignature(const ReadSignature&) = delete;
  ReadSignature& operator=(const ReadSignature&) = delete;

  const CMSG_SIGNER_INFO* signer() const {
    return signer_.empty() ? nullptr : reinterpret_cast<const CMSG_SIGNER_INFO*>(signer_.data());
  }

  // The counter-signer's information, decoded as a reader decodes it; null when there is none.
  const CMSG_SIGNER_INFO* CounterSigner() {
    if (signer() == nullptr)
      return nullptr;
    for (DWORD i = 0; i < signer()->UnauthAttrs.cAttr; ++i) {
      const CRYPT_ATTRIBUTE& attribute = signer()->UnauthAttrs.rgAttr[i];
      if (std::strcmp(attribute.pszObjId, szOID_RSA_counterSign) != 0 || attribute.cValue == 0)
        continue;
      DWORD size = 0;
      const CRYPT_ATTR_BLOB& value = attribute.rgValue[0];
      if (!CryptDecodeObject(encoding_, PKCS7_SIGNER_INFO, value.pbData, value.cbData, 0, nullptr,
                             &size))
        return nullptr;
      counterSigner_.resize(size / sizeof(uint64_t) + 1);
      if (!CryptDecodeObject(encoding_, PKCS7_SIGNER_INFO, value.pbData, value.cbData, 0,
                             counterSigner_.data(), &size))
        return nullptr;
      return reinterpret_cast<const CMSG_SIGNER_INFO*>(counterSigner_.data());
    }
    return nullptr;
  }

  // How many of the message's certificates carry this issuer and serial number, and the simple
  // display name of the subject and the issuer of the first.
  struct Found {
    int count = 0;
    std::wstring subject;
    std::wstring issuer;
  };
  Found Find(const CERT_NAME_BLOB& issuer, const CRYPT_INTEGER_BLOB& serial) const {
    CERT_INFO wanted{};
    wanted.Issuer = issuer;
    wanted.SerialNumber = serial;
    Found found;
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = CertFindCertificateInStore(store_, encoding_, 0, CERT_FIND_SUBJECT_CERT,
                                                     &wanted, certificate)) != nullptr) {
      if (found.count++ == 0) {
        wchar_t name[128] = {};
        CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 128);
        found.subject = name;
        CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG,
                           nullptr, name, 128);
        found.issuer = name;
      }
    }
    return found;
  }

 private:
  DWORD encoding_ = 0;
  HCERTSTORE store_ = nullptr;
  HCRYPTMSG message_ = nullptr;
  std::vector<uint64_t> signer_;
  std::vector<uint64_t> counterSigner_;
};

// A counter-signature names its signer by issuer and serial number only; a reader finds that
// certificate, and the authority's chain when one was given, among the message's certificates.
TEST_F(KvsignTest, CounterSignedFileCarriesTheTimeStampAuthoritysCertificates) {
  struct Case {
    const char* name;
    std::vector<std::string> more;  // after the signer's options
    const wchar_t* counterSigner;
    const wchar_t* counterSignerIssuer;
    bool carriesIssuer;  // the counter-signer's issuer is the intermediate, serial 0x0104
  };
  const Case cases[] = {
      {"issued by the signer's root",
       {"--tsa-key", Keys("tsa.key"), "--tsa-cert", Keys("tsa.pem")},
       L"Kvsign Test Time Stamps",
       L"Kvsign Test Root",
       false},
      {"with its own chain",
       {"--tsa-key", Keys("chained-tsa.key"), "--tsa-cert", Keys("chained-tsa.pem"), "--tsa-chain",
        Keys("tsa-ca.pem")},
       L"Kvsign Test Chained Time Stamps",
       L"Kvsign Test Time Stamp Authority",
       true},
      {"sharing the signer's chain",
       {"--chain", Keys("tsa-ca.pem"), "--tsa-key", Keys("chained-tsa.key"), "--tsa-cert",
        Keys("chained-tsa.pem"), "--tsa-chain", Keys("tsa-ca.pem")},
       L"Kvsign Test Chained Time Stamps",
       L"Kvsign Test Time Stamp Authority",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> line = {
        "sign",       "--key",           Keys("signer.key"), "--cert", Keys("signer.pem"),
        "--tsa-form", "countersignature"};
    line.insert(line.end(), c.more.begin(), c.more.end());
    line.push_back(Tool());
    ProgramRun signing = Kvsign(line);
    ASSERT_EQ(signing.status, 0) << signing.output;

    ReadSignature signature(L"C:\\Tools\\tool.exe");
    ASSERT_NE(signature.signer(), nullptr);
    EXPECT_EQ(signature.Find(signature.signer()->Issuer, signature.signer()->SerialNumber).subject,
              L"Kovobyn Computer Inc.");
    const CMSG_SIGNER_INFO* counterSigner = signature.CounterSigner();
    ASSERT_NE(counterSigner, nullptr);
    const ReadSignature::Found stamper =
        signature.Find(counterSigner->Issuer, counterSigner->SerialNumber);
    EXPECT_EQ(stamper.count, 1);
    EXPECT_EQ(stamper.subject, c.counterSigner);
    EXPECT_EQ(stamper.issuer, c.counterSignerIssuer);
    // The intermediate comes from the test root, as the signer does; it is there once, even
    // when the signer's chain holds it too.
    BYTE serial[] = {0x04, 0x01};  // least significant byte first
    const CRYPT_INTEGER_BLOB intermediateSerial{sizeof serial, serial};
    EXPECT_EQ(signature.Find(signature.signer()->Issuer, intermediateSerial).count,
              c.carriesIssuer ? 1 : 0);
  }
}

// Every failure says which file and why, on standard error, with exit status 1.
TEST_F(KvsignTest, FailuresNameTheFileAndTheReason) {
  const std::string missingRoot = machine_.Path("absent");
  struct Case {
    const char* name;
    std::vector<std::string> line;
    std::string said;
  };
  // The rows also vary the place of --machine: before the verb in the second, after the file in
  // the third.
  const Case cases[] = {
      {"unsigned",
       {"verify", "--machine", machine_.root(), Tool()},
       Tool() + ": the file carries no signature"},
      {"no such file",
       {"--machine", machine_.root(), "verify", machine_.Path("gone.exe")},
       machine_.Path("gone.exe") + ": no such file"},
      {"machine missing",
       {"verify", Tool(), "--machine", missingRoot},
       missingRoot + ": no machine root there"},
      {"key unreadable",
       {"sign", "--key", Keys("none.key"), "--cert", Keys("signer.pem"), Tool()},
       Keys("none.key") + ": cannot read the key"},
  };
  for (const Case& c : cases) {
    ProgramRun run = Kvsign(c.line);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_THAT(run.output, HasSubstr("kvsign: " + c.said)) << c.name;
  }
  // A failed run must not create the machine folder it was pointed at.
  EXPECT_FALSE(std::filesystem::exists(missingRoot));
  ProgramRun help = Kvsign({"verify", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.output, HasSubstr("usage: kvsign sign"));
}

TEST_F(KvsignTest, RefusesBadCommandLinesAndBadKeys) {
  // Status 2 stands for a command line that cannot be used, status 1 for a well-formed one whose
  // work failed. The third line gives a time stamp key without its certificate.
  EXPECT_EQ(Kvsign({}).status, 2);
  EXPECT_EQ(Kvsign({"sign", Tool()}).status, 2);
  EXPECT_EQ(Kvsign({"sign", "--key", Keys("signer.key"), "--cert", Keys("signer.pem"), "--tsa-key",
                    Keys("tsa.key"), Tool()})
                .status,
            2);
  // Both files are readable, but the key is the time stamper's and the certificate the signer's.
  ProgramRun mismatched =
      Kvsign({"sign", "--key", Keys("tsa.key"), "--cert", Keys("signer.pem"), Tool()});
  EXPECT_EQ(mismatched.status, 1);
  EXPECT_THAT(mismatched.output, HasSubstr("does not belong"));
  EXPECT_EQ(machine_.ReadFile("drive_c/Tools/tool.exe"), "tool bytes");  // left as it was
  EXPECT_EQ(Kvsign({"verify", Tool()}).status, 1);  // no machine given or found
}

}  // namespace
