// The signer check over real signatures: files signed at test time by the tests' own
// certificates, verified against the test machine's trusted root and CRL.
#include <gtest/gtest.h>

#include <string>

#include "frame/signer_check.h"
#include "signer_fixture.h"
#include "test_plugin.h"
#include "win32/registry.h"
#include "win32/wintrust.h"

namespace {

using signertest::SignedBy;
using signertest::Stamped;
using signertest::TestCertificates;

// Lets unique_ptr give the plug-in up through Release() instead of deleting it.
struct PluginReleaser {
  void operator()(frametest::TestPlugin* plugin) const { plugin->Release(); }
};

// Asks the signer questions through a plug-in, as a host would, on the machine that the base
// fixture sets up. That machine is a base class member, so it is built before plugin_ and outlives
// it.
class SignerCheckTest : public signertest::SignerMachineTest {
 protected:
  bool IsKOVOSignature(const std::wstring& path) { return plugin_->IsKOVOSignature(path.c_str()); }
  std::unique_ptr<frametest::TestPlugin, PluginReleaser> plugin_{new frametest::TestPlugin(0)};
};

// One file to sign and what each of the three entry points must say about it. The answers of maker
// and verifies differ for another publisher, whose signature is good but whose name is not the
// maker's.
struct SignerCase {
  const char* name;
  const kvsign::KeyAndCertificate* signer;  // null: unsigned
  const kvsign::KeyAndCertificate* chain;   // a certificate that the signature carries too
  bool tamper;
  bool maker;     // IsKOVOSignature
  bool verifies;  // GetSignatureInfo
  // Null where verifies is false, since the signer's name is compared only after a successful
  // check.
  const wchar_t* subject;
  HRESULT status;  // the record's status when the check fails
};

TEST_F(SignerCheckTest, AnswersEachKindOfFile) {
  const signertest::Certificates& c = TestCertificates();
  // The untrusted, expired and revoked certificates all carry the maker's name, so these rows show
  // that the name counts only on a signature that verifies. The untrusted-root and unknown-issuer
  // rows use the same certificate: with its root in the signature the chain is complete but ends
  // in a stranger, and without it the chain cannot be built, hence the two different codes.
  const SignerCase cases[] = {
      {"unsigned", nullptr, nullptr, false, false, false, nullptr, TRUST_E_NOSIGNATURE},
      {"maker", &c.maker, nullptr, false, true, true, L"Kovobyn Computer Inc.", 0},
      {"maker-with-chain", &c.maker, &c.root, false, true, true, L"Kovobyn Computer Inc.", 0},
      {"maker-second-name", &c.makerSecondName, nullptr, false, true, true,
       L"KOVOBYN COMPUTER INCORPORATION", 0},
      {"maker-other-case", &c.makerOtherCase, nullptr, false, true, true, L"KOVOBYN computer inc.",
       0},
      {"other-publisher", &c.other, nullptr, false, false, true, L"Other Publisher Ltd.", 0},
      {"untrusted-root", &c.untrusted, &c.untrustedRoot, false, false, false, nullptr,
       CERT_E_UNTRUSTEDROOT},
      {"unknown-issuer", &c.untrusted, nullptr, false, false, false, nullptr, CERT_E_CHAINING},
      {"expired-without-time-stamp", &c.expired, nullptr, false, false, false, nullptr,
       CERT_E_EXPIRED},
      {"revoked", &c.revoked, nullptr, false, false, false, nullptr, CERT_E_REVOKED},
      {"tampered", &c.maker, nullptr, true, false, false, nullptr, TRUST_E_BAD_DIGEST},
  };
  for (const SignerCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::string bytes = Payload();
    if (test.signer != nullptr) {
      kvsign::SignOptions options = SignedBy(*test.signer);
      if (test.chain != nullptr)
        options.chainPem = test.chain->certificatePem;
      bytes = kvsign::SignBytes(bytes, options);
    }
    // Changed after signing, so the digest in the signature no longer fits the bytes. A change
    // made earlier would simply be signed along with the rest.
    if (test.tamper)
      bytes[3] ^= 0x20;
    const std::wstring path = Place(std::string(test.name) + ".dll", bytes);

    EXPECT_EQ(IsKOVOSignature(path), test.maker);
    // Filled with "x" so that the empty time expected below has to come from the call and not from
    // a buffer that was already empty.
    wchar_t signer[260] = L"x", serial[260] = L"x", time[260] = L"x";
    // A failed ASSERT leaves the whole test, so the later rows do not run after a mismatch here.
    ASSERT_EQ(plugin_->GetSignatureInfo(path.c_str(), signer, serial, time), test.verifies);
    if (test.verifies) {
      EXPECT_STREQ(signer, test.subject);
      EXPECT_STREQ(time, L"");  // signed without a time stamp
    }
    // The record's status is meaningful after a failed check as well, and the record is freed on
    // both outcomes.
    SignatureInfo info;
    EXPECT_EQ(VerifyFileSignature(path.c_str(), &info), test.verifies);
    EXPECT_EQ(info.status, static_cast<uint32_t>(test.status));
    FreeSignatureInfo(&info);
  }
}

TEST_F(SignerCheckTest, ReadsTheSignerCertificateAndOpusInfo) {
  kvsign::SignOptions options = SignedBy(TestCertificates().maker);
  // The accented letter lies outside ASCII, so a program name squeezed through a narrow encoding
  // would come back changed.
  options.programName = L"BoardDesk \u00e9dition";
  options.moreInfoUrl = "https://kovobyn.example/more";
  options.publisherUrl = "https://kovobyn.example/publisher";
  const std::wstring path = Place("BoardDesk.dll", kvsign::SignBytes(Payload(), options));

  SignatureInfo info;
  ASSERT_TRUE(VerifyFileSignature(path.c_str(), &info));
  EXPECT_EQ(info.status, 0u);
  EXPECT_STREQ(info.subject, L"Kovobyn Computer Inc.");
  EXPECT_STREQ(info.subjectEmail, L"signing@kovobyn.example");
  EXPECT_STREQ(info.subjectUrl, L"https://kovobyn.example/");
  EXPECT_STREQ(info.issuer, L"Kovo Test Root");
  EXPECT_STREQ(info.issuerDisplayName, L"Kovo Test Root");
  // The serial is read as hexadecimal with the most significant byte first: 0xAB12 gives "AB12",
  // though its bytes are held in the order 0x12, 0xAB.
  EXPECT_STREQ(info.serial, L"AB12");
  EXPECT_STREQ(info.programName, L"BoardDesk \u00e9dition");
  EXPECT_STREQ(info.moreInfoLink, L"https://kovobyn.example/more");
  EXPECT_STREQ(info.publisherLink, L"https://kovobyn.example/publisher");
  // No time stamp was asked for, so the record has no signing time, and timeFound is what tells
  // that apart from a real time.
  EXPECT_EQ(info.signingTime, nullptr);
  EXPECT_EQ(info.timeFound, 0u);
  FreeSignatureInfo(&info);
  // Freeing also clears the pointer, so the record does not keep the address of released text.
  EXPECT_EQ(info.subject, nullptr);
}

// Time-stamp authorities write the time with or without a fraction of a second; both read.
TEST_F(SignerCheckTest, ReadsTheSigningTimeOfEitherTimeStampForm) {
  const struct {
    const char* name;
    kvsign::TimeStampForm form;
    int milliseconds;
  } cases[] = {{"RFC 3161 token", kvsign::TimeStampForm::kToken, 0},
               {"RFC 3161 token with a fraction", kvsign::TimeStampForm::kToken, 250},
               {"counter-signature", kvsign::TimeStampForm::kCounterSignature, 0}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    kvsign::SignOptions options = Stamped(SignedBy(TestCertificates().maker), test.form);
    options.signingMilliseconds = test.milliseconds;
    // Each round writes to the same name, so an answer remembered by path would show up as the
    // wrong milliseconds in the next round.
    const std::wstring path = Place("stamped.dll", kvsign::SignBytes(Payload(), options));
    wchar_t signer[260], serial[260], time[260];
    ASSERT_TRUE(plugin_->GetSignatureInfo(path.c_str(), signer, serial, time));
    // The text stops at whole seconds, so the 250 ms token gives the same string as the others.
    // The fraction is visible only in localSigningTime, checked below.
    EXPECT_STREQ(time, signertest::kStampLocalText);

    SignatureInfo info;
    ASSERT_TRUE(VerifyFileSignature(path.c_str(), &info));
    EXPECT_EQ(info.timeFound, 1u);
    const SYSTEMTIME& local = info.localSigningTime;
    EXPECT_EQ(local.wYear, 2026);
    EXPECT_EQ(local.wMonth, 3);
    EXPECT_EQ(local.wDay, 4);
    // The stamp says 05:06:07 UTC and the fixture's zone is two hours ahead, so the hour must be
    // 7.
    EXPECT_EQ(local.wHour, 7);
    EXPECT_EQ(local.wMinute, 6);
    EXPECT_EQ(local.wSecond, 7);
    EXPECT_EQ(local.wMilliseconds, test.milliseconds);
    FreeSignatureInfo(&info);
  }
}

TEST_F(SignerCheckTest, SkipsTheNtPrefixAndRefusesWhatItCannotRead) {
  const std::wstring path =
      Place("Maker.dll", kvsign::SignBytes(Payload(), SignedBy(TestCertificates().maker)));
  EXPECT_TRUE(IsKOVOSignature(L"\\??\\" + path));
  // With the prefix skipped nothing is left, which must be refused just like the empty path on the
  // next line.
  EXPECT_FALSE(IsKOVOSignature(L"\\??\\"));
  EXPECT_FALSE(IsKOVOSignature(L""));
  EXPECT_FALSE(IsKOVOSignature(path + L".missing"));
  // Called on the plug-in directly, because the fixture's helper takes a std::wstring and cannot
  // pass null.
  EXPECT_FALSE(plugin_->IsKOVOSignature(nullptr));
  SignatureInfo info;
  EXPECT_FALSE(VerifyFileSignature(nullptr, &info));
  EXPECT_FALSE(VerifyFileSignature(path.c_str(), nullptr));
}

// A path over the limit is refused, never cut: here its first 259 characters name a file that
// the maker signed, and the longer name an unsigned one.
TEST_F(SignerCheckTest, RefusesAPathLongerThanTheLimitInsteadOfShorteningIt) {
  const std::wstring folder = L"C:\\Program Files\\KOVO\\Signed\\";
  // The folder has 29 characters, which leaves 230 for the short name: 226 letters and ".dll". The
  // long name adds 24 more, so its whole path has 283 characters.
  const size_t nameLength = 259 - folder.size();
  const std::string shortName = std::string(nameLength - 4, 'a') + ".dll";
  const std::string longName = shortName + std::string(20, 'b') + ".dll";
  Place(shortName, kvsign::SignBytes(Payload(), SignedBy(TestCertificates().maker)));
  const std::wstring longPath = Place(longName, Payload());
  ASSERT_GT(longPath.size(), 259u);
  // Proves the trap is set: the cut path really names a file that is accepted, so the refusals
  // below can only come from the length.
  ASSERT_TRUE(IsKOVOSignature(longPath.substr(0, 259)));

  EXPECT_FALSE(IsKOVOSignature(longPath));
  wchar_t signer[260], serial[260], time[260];
  EXPECT_FALSE(plugin_->GetSignatureInfo(longPath.c_str(), signer, serial, time));
  SignatureInfo info;
  EXPECT_FALSE(VerifyFileSignature(longPath.c_str(), &info));
  // The status names the length as the reason, so the caller can tell this from a missing or
  // unsigned file.
  EXPECT_EQ(info.status, static_cast<uint32_t>(kSignerPathTooLong));
}

class SignerNamesTest : public SignerCheckTest {
 protected:
  // Writes the block as it stands, so the caller supplies the terminators that the type needs. The
  // size is in bytes, not characters. An ASSERT that fails here only leaves this helper; the test
  // that called it goes on.
  void SetNames(DWORD type, const std::wstring& block) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\SignerCheck", 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExW(key, L"SignerNames", 0, type, reinterpret_cast<const BYTE*>(block.data()),
                       static_cast<DWORD>(block.size() * sizeof(wchar_t))),
        ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

// The names are the implementation's own: a registry value under any plausible name changes
// nothing.
TEST_F(SignerNamesTest, TheRegistryCannotChangeWhichSubjectsAreTheMakers) {
  const std::wstring maker =
      Place("maker.dll", kvsign::SignBytes(Payload(), SignedBy(TestCertificates().maker)));
  const std::wstring other =
      Place("other.dll", kvsign::SignBytes(Payload(), SignedBy(TestCertificates().other)));
  // The list before any value exists, to compare with the same list after the write.
  EXPECT_EQ(KOVOSignerNames(), (std::vector<std::wstring>{L"Kovobyn Computer Inc.",
                                                          L"KOVOBYN COMPUTER INCORPORATION"}));

  EXPECT_TRUE(IsKOVOSignature(maker));
  EXPECT_FALSE(IsKOVOSignature(other));

  // The length is given because the text holds nulls and would otherwise end at the first one: 20
  // characters, a null, 12 characters and two nulls make 35. The first name differs from the other
  // publisher's only in letter case, which the name comparison ignores, so using this value would
  // make other.dll pass.
  SetNames(REG_MULTI_SZ, std::wstring(L"other publisher ltd.\0Someone Else\0\0", 35));
  EXPECT_EQ(KOVOSignerNames(), (std::vector<std::wstring>{L"Kovobyn Computer Inc.",
                                                          L"KOVOBYN COMPUTER INCORPORATION"}));
  EXPECT_FALSE(IsKOVOSignature(other));
  EXPECT_TRUE(IsKOVOSignature(maker));
  EXPECT_TRUE(IsKOVOSignerName(L"kovobyn COMPUTER inc."));
}

}  // namespace
