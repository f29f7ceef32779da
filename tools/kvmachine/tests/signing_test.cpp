// kvmachine install signs what the machine runs with the machine's own development root.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "failure.h"
#include "frame/signer_check.h"
#include "install.h"
#include "install_table.h"
#include "layout.h"
#include "scratch_folder.h"

namespace kvmachine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::ScratchFolder;

// Keeps just the permission bits and drops the file type, so the result can be compared with
// values such as 0600.
mode_t ModeOf(const std::string& path) {
  struct stat facts {};
  stat(path.c_str(), &facts);
  return facts.st_mode & 0777;
}

// Lays out an empty machine and a build folder with one real module and one text file, and makes
// that machine the current one for this process while a test runs.
class SigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ostringstream ignored;
    InitMachineRoot({root_, false}, EmptyMachinePlan(), ignored);
    // A real module: any ELF file of the build will do.
    scratch_.Write("build/out/Module.dll", ReadFile("/proc/self/exe"));
    // Has the name of a module but not the content, so it can be installed but not signed.
    scratch_.Write("build/out/Notes.dll", "not a module");
    // The signature check takes a Windows path and no root, so this variable tells it which
    // machine the path belongs to.
    setenv("KOVO_MACHINE", root_.c_str(), 1);
  }
  // Keeps the setting out of later tests in the same process; the folder it names is removed with
  // the fixture.
  void TearDown() override { unsetenv("KOVO_MACHINE"); }

  InstallResult Install(std::ostream& out) {
    return InstallIntoMachine(root_, build_, table_, out);
  }

  ScratchFolder scratch_;
  const std::string build_ = scratch_.Path("build");
  const std::string root_ = scratch_.Path("machine");
  // Neither entry names a signer, so the module is signed as the maker.
  const std::vector<InstallEntry> table_ = ParseInstallTable(R"({"entries": [
      {"file": "Module.dll", "kind": "deliverable", "to": "C:\\Kovo\\Module.dll"},
      {"file": "Notes.dll", "kind": "stand-in", "to": "C:\\Kovo\\Notes.dll"}]})",
                                                             "table");
};

TEST_F(SigningTest, SignsInstalledModulesAsTheMaker) {
  std::ostringstream out;
  Install(out);
  EXPECT_THAT(out.str(), HasSubstr("signed Module.dll"));
  EXPECT_THAT(out.str(), HasSubstr("not signed Notes.dll"));
  // A file that cannot be signed is still installed, and its bytes stay as they were.
  EXPECT_EQ(ReadFile(root_ + "/drive_c/Kovo/Notes.dll"), "not a module");

  SignatureInfo info;
  // Verification reads the installed copy by its Windows path, so it tests the signature together
  // with the root that the machine trusts. The status is printed in hex if it fails.
  ASSERT_TRUE(VerifyFileSignature(L"C:\\Kovo\\Module.dll", &info)) << std::hex << info.status;
  EXPECT_TRUE(IsKOVOSignerName(info.subject));
  EXPECT_NE(info.signingTime, nullptr);  // stamped by the machine's time-stamp authority
  // The result belongs to the caller, who has to free it before the structure is filled again.
  FreeSignatureInfo(&info);

  // The private keys are kept from other users twice: by the mode of the folder and by the mode of
  // each key file.
  EXPECT_EQ(ModeOf(root_ + "/trust/dev"), 0700u);
  for (const char* key : {"root.key", "signer.key", "tsa.key"})
    EXPECT_EQ(ModeOf(root_ + "/trust/dev/" + key), 0600u) << key;
  // The certificate of the signing root is also placed among the machine's trusted roots; a
  // different one there would break the chain from signer to root.
  EXPECT_EQ(ReadFile(root_ + "/trust/roots/kovo-development-root.pem"),
            ReadFile(root_ + "/trust/dev/root.pem"));
}

TEST_F(SigningTest, AnEntryWithASignerIsSignedByThatPublisherUnderTheSameRoot) {
  scratch_.Write("build/out/Vendor.dll", ReadFile("/proc/self/exe"));
  // One table mixes both kinds of entry, so a single install has to sign with two different
  // certificates.
  const std::vector<InstallEntry> table = ParseInstallTable(R"({"entries": [
      {"file": "Module.dll", "kind": "deliverable", "to": "C:\\Kovo\\Module.dll"},
      {"file": "Vendor.dll", "kind": "stand-in", "to": "C:\\Kovo\\Vendor.dll",
       "signer": "CPUID S.A.R.L.U."}]})",
                                                            "table");
  std::ostringstream out;
  InstallIntoMachine(root_, build_, table, out);
  EXPECT_THAT(out.str(), HasSubstr("signed Vendor.dll as CPUID S.A.R.L.U."));

  SignatureInfo info;
  ASSERT_TRUE(VerifyFileSignature(L"C:\\Kovo\\Vendor.dll", &info)) << std::hex << info.status;
  EXPECT_EQ(std::wstring(info.subject), L"CPUID S.A.R.L.U.");
  // A valid signature is not enough to count as the maker: the name of the signer decides, and
  // here it differs.
  EXPECT_FALSE(IsKOVOSignerName(info.subject));
  FreeSignatureInfo(&info);
  // The module without a signer must still carry the maker's name after the other publisher was
  // used in the same run.
  ASSERT_TRUE(VerifyFileSignature(L"C:\\Kovo\\Module.dll", &info));
  EXPECT_TRUE(IsKOVOSignerName(info.subject));
  FreeSignatureInfo(&info);

  // A second install reuses the publisher's certificate, as it does the maker's.
  const std::string certificate = ReadFile(root_ + "/trust/dev/publishers/" +
                                           "435055494420532e412e522e4c2e552e" + "/signer.pem");
  std::ostringstream again;
  InstallIntoMachine(root_, build_, table, again);
  EXPECT_THAT(again.str(), ::testing::Not(HasSubstr("made the development certificate")));
  // The folder name is the publisher's name written as hex bytes: "C" is 43, "P" is 50, the space
  // is 20 and the full stop is 2e. Spaces and punctuation in a name thus never reach the file
  // system.
  EXPECT_EQ(certificate, ReadFile(root_ + "/trust/dev/publishers/435055494420532e412e522e4c2e552e"
                                          "/signer.pem"));
  EXPECT_EQ(ModeOf(root_ + "/trust/dev/publishers/435055494420532e412e522e4c2e552e/signer.key"),
            0600u);

  // An empty signer is refused when the table is read, and does not fall back to the maker.
  EXPECT_THROW(ParseInstallTable(R"({"entries": [{"file": "Vendor.dll", "kind": "stand-in",
      "to": "C:\\Kovo\\Vendor.dll", "signer": ""}]})",
                                 "table"),
               Failure);
}

TEST_F(SigningTest, KeepsTheMachinesSigningRootAcrossInstalls) {
  std::ostringstream out;
  Install(out);
  // Read after the first install because that run creates the signing root; the second install has
  // to find it and leave it alone.
  const std::string root = ReadFile(root_ + "/trust/dev/root.pem");
  std::ostringstream again;
  Install(again);
  EXPECT_THAT(again.str(), ::testing::Not(HasSubstr("made the development signing root")));
  EXPECT_EQ(ReadFile(root_ + "/trust/dev/root.pem"), root);
  SignatureInfo info;
  // The module was signed a second time with the kept root, and it must still verify.
  EXPECT_TRUE(VerifyFileSignature(L"C:\\Kovo\\Module.dll", &info));
  FreeSignatureInfo(&info);
}

TEST_F(SigningTest, RefusesAPartialSigningFolderAndReplacesNothing) {
  // One file of the signing folder without its keys. The fixture's layout has already run, so this
  // goes into an existing root before any install.
  scratch_.Write("machine/trust/dev/root.pem", "an old root");
  std::ostringstream out;
  EXPECT_THROW(Install(out), Failure);
  EXPECT_EQ(ReadFile(root_ + "/trust/dev/root.pem"), "an old root");
  // Nothing may be filled in around the old file: a new key beside it would not belong to that
  // root.
  EXPECT_FALSE(fs::exists(root_ + "/trust/dev/signer.key"));
}

}  // namespace
}  // namespace kvmachine
