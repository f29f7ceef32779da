// kvsign's command line as scripts use it: sign, then verify against a machine's roots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kvsign/certificates.h"
#include "kvsign/signing.h"
#include "run_program.h"
#include "temp_machine.h"

namespace {

using ::testing::HasSubstr;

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
    machine_.WriteFile("trust/roots/root.pem", root.certificatePem);
    machine_.WriteFile("keys/signer.key", signer.keyPem);
    machine_.WriteFile("keys/signer.pem", signer.certificatePem);
    machine_.WriteFile("keys/tsa.key", stamps.keyPem);
    machine_.WriteFile("keys/tsa.pem", stamps.certificatePem);
    machine_.WriteFile("drive_c/Tools/tool.exe", "tool bytes");
  }
  std::string Keys(const char* name) const { return machine_.Path(std::string("keys/") + name); }
  std::string Tool() const { return machine_.Path("drive_c/Tools/tool.exe"); }

  plat::testing::TempMachine machine_;
};

TEST_F(KvsignTest, SignsAndVerifiesWithTheMachinesRoots) {
  EXPECT_EQ(Kvsign({"verify", "--machine", machine_.root(), Tool()}).status, 1);

  for (const char* form : {"token", "countersignature"}) {
    SCOPED_TRACE(form);
    ProgramRun signing =
        Kvsign({"sign", "--key", Keys("signer.key"), "--cert", Keys("signer.pem"), "--tsa-key",
                Keys("tsa.key"), "--tsa-cert", Keys("tsa.pem"), "--tsa-form", form, Tool()});
    ASSERT_EQ(signing.status, 0) << signing.output;
    ProgramRun verifying = Kvsign({"verify", "--machine", machine_.root(), Tool()});
    EXPECT_EQ(verifying.status, 0) << verifying.output;
    EXPECT_THAT(verifying.output, HasSubstr("subject=Kovobyn Computer Inc.\n"));
    EXPECT_THAT(verifying.output, HasSubstr("serial=0102\n"));
    EXPECT_THAT(verifying.output, ::testing::ContainsRegex("time=[0-9]{4}/[0-9]{2}/[0-9]{2} "));
  }
  // Signing again replaced the signature rather than signing the old one.
  const std::string bytes = machine_.ReadFile("drive_c/Tools/tool.exe");
  EXPECT_EQ(kvsign::WithoutSignature(bytes), "tool bytes");

  machine_.WriteFile("drive_c/Tools/tool.exe", "tool bytez" + bytes.substr(10));
  ProgramRun tampered = Kvsign({"verify", "--machine", machine_.root(), Tool()});
  EXPECT_EQ(tampered.status, 1);
  EXPECT_THAT(tampered.output, HasSubstr("status=0x80096010"));
  EXPECT_THAT(tampered.output,
              HasSubstr("kvsign: " + Tool() + ": the file was changed after it was signed"));
}

// Every failure says which file and why, on standard error, with exit status 1.
TEST_F(KvsignTest, FailuresNameTheFileAndTheReason) {
  const std::string missingRoot = machine_.Path("absent");
  struct Case {
    const char* name;
    std::vector<std::string> line;
    std::string said;
  };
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
  EXPECT_FALSE(std::filesystem::exists(missingRoot));
  ProgramRun help = Kvsign({"verify", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.output, HasSubstr("usage: kvsign sign"));
}

TEST_F(KvsignTest, RefusesBadCommandLinesAndBadKeys) {
  EXPECT_EQ(Kvsign({}).status, 2);
  EXPECT_EQ(Kvsign({"sign", Tool()}).status, 2);
  EXPECT_EQ(Kvsign({"sign", "--key", Keys("signer.key"), "--cert", Keys("signer.pem"), "--tsa-key",
                    Keys("tsa.key"), Tool()})
                .status,
            2);
  ProgramRun mismatched =
      Kvsign({"sign", "--key", Keys("tsa.key"), "--cert", Keys("signer.pem"), Tool()});
  EXPECT_EQ(mismatched.status, 1);
  EXPECT_THAT(mismatched.output, HasSubstr("does not belong"));
  EXPECT_EQ(machine_.ReadFile("drive_c/Tools/tool.exe"), "tool bytes");  // left as it was
  EXPECT_EQ(Kvsign({"verify", Tool()}).status, 1);  // no machine given or found
}

}  // namespace
