// The probe loaders on a machine that trusts a test root: a loader runs only a library of the
// maker's signature, checked on the very file that it loads, and frees what it loaded. And the
// rule that spaces the boot rows of later runs.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BootRowSchedule.h"
#include "ProbeLoaders.h"
#include "frame/signer_check.h"
#include "kvsign/certificates.h"
#include "kvsign/signing.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

constexpr char kFolder[] =
    "drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service/HwInventoryPlugin";
constexpr wchar_t kProbePath[] =
    L"C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\HwInventoryPlugin\\CpuKindProbe.dll";

struct Signers {
  kvsign::KeyAndCertificate root, maker;
};

const Signers& TestSigners() {
  static const Signers* const signers = [] {
    auto* made = new Signers;
    kvsign::CertificateRequest root;
    root.commonName = "Inventory Test Root";
    root.use = kvsign::CertificateUse::kAuthority;
    made->root = kvsign::MakeCertificate(root);
    kvsign::CertificateRequest maker;
    maker.commonName = "Kovobyn Computer Inc.";
    maker.organization = "Kovobyn Computer Inc.";
    maker.serial = 0x42;
    maker.issuer = &made->root;
    made->maker = kvsign::MakeCertificate(maker);
    return made;
  }();
  return *signers;
}

std::string Signed(const char* module) {
  kvsign::SignOptions options;
  options.keyPem = TestSigners().maker.keyPem;
  options.certificatePem = TestSigners().maker.certificatePem;
  return kvsign::SignBytes(kvsign::ReadWholeFile(module, "a module"), options);
}

std::string Unsigned(const char* module) {
  return kvsign::ReadWholeFile(module, "a module");
}

TEST(ProbeLoaderTest, RunsOnlyTheCheckedFileAndFreesIt) {
  plat::testing::TempMachine machine;
  machine.WriteFile("trust/roots/inventory-test-root.pem", TestSigners().root.certificatePem);
  const std::string probe = std::string(kFolder) + "/CpuKindProbe.dll";
  struct Case {
    const char* name;
    std::string checked;      // the file in place when the signer check runs
    std::string replacement;  // put in its place after the check; empty: none
    std::string text;         // what the export wrote
  };
  const std::vector<Case> cases = {
      {"the maker's probe", Signed(FIXTURE_PROBE_CHECKED), "", "checked"},
      {"replaced after its check", Signed(FIXTURE_PROBE_CHECKED), Unsigned(FIXTURE_PROBE_IMPOSTOR),
       ""},
      {"without the export", Signed(FIXTURE_PROBE_BARE), "", ""},
  };
  for (const Case& c : cases) {
    machine.WriteFile(probe, c.checked);
    SignatureInfo info{};
    ASSERT_TRUE(VerifyFileSignature(kProbePath, &info)) << c.name;
    EXPECT_TRUE(IsKOVOSignerName(info.subject)) << c.name;
    FreeSignatureInfo(&info);
    if (!c.replacement.empty()) {
      machine.WriteFile(probe + ".new", c.replacement);
      ASSERT_EQ(std::rename(machine.Path(probe + ".new").c_str(), machine.Path(probe).c_str()), 0);
    }
    char text[101] = {};
    EXPECT_EQ(inventory::CallGetCPUType(text), text) << c.name;
    EXPECT_EQ(std::string(text), c.text) << c.name;
    EXPECT_EQ(GetModuleHandleW(kProbePath), nullptr) << c.name << ": the library stays loaded";
  }
}

TEST(BootRowScheduleTest, SixtyDaysAfterTheLastRowOnThirtyTwoBits) {
  using inventory::BootRow;
  constexpr uint32_t kNow = 1'700'000'000;
  // After 2038 the clock's low 32 bits pass INT32_MAX and later wrap past 0.
  constexpr uint32_t kAfter2038 = 2'147'483'647u + 1'000u;
  constexpr uint32_t kAfterWrap = 500;
  struct Case {
    const char* name;
    std::wstring stored;
    uint32_t now;
    bool statusDue;
    bool statisticDue;
  };
  const std::vector<Case> cases = {
      {"no stored time", L"", kNow, true, true},
      {"not a number", L"soon", kNow, true, true},
      {"one second short", std::to_wstring(kNow - 5'183'999), kNow, false, false},
      {"exactly 60 days", std::to_wstring(kNow - 5'184'000), kNow, false, true},
      {"one second past", std::to_wstring(kNow - 5'184'001), kNow, true, true},
      {"after 2038, exactly 60 days", std::to_wstring(kAfter2038 - 5'184'000), kAfter2038, false,
       true},
      {"after 2038, a day", std::to_wstring(kAfter2038 - 86'400), kAfter2038, false, false},
      {"stored after 2038, exactly 60 days", L"2147484647", kAfter2038 + 5'184'000, false, true},
      {"stored after 2038, one second past", L"2147484647", kAfter2038 + 5'184'001, true, true},
      {"a day across the wrap", std::to_wstring(kAfterWrap - 86'400u), kAfterWrap, false, false},
      {"60 days across the wrap", std::to_wstring(kAfterWrap - 5'184'000u), kAfterWrap, false,
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inventory::BootRowDue(BootRow::kStatus, c.stored, c.now), c.statusDue) << c.name;
    EXPECT_EQ(inventory::BootRowDue(BootRow::kStatistic, c.stored, c.now), c.statisticDue)
        << c.name;
  }
}

}  // namespace
