// The check-and-load helper: the module that loads is the file that was checked, even when
// another file takes its name between the check and the load.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "frame/signer_check.h"
#include "plat/module_file.h"
#include "signer_fixture.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/modules.h"
#include "win32/wintrust.h"

namespace {

using signertest::SignedBy;
using signertest::TestCertificates;

class SignedLoadTest : public signertest::SignerMachineTest {
 protected:
  static std::string Module(const char* path) { return kvsign::ReadWholeFile(path, "a module"); }
  std::wstring PlaceModule(const std::string& name, const char* built,
                           const kvsign::KeyAndCertificate* signer) {
    std::string bytes = Module(built);
    if (signer != nullptr)
      bytes = kvsign::SignBytes(bytes, SignedBy(*signer));
    return Place(name, bytes);
  }
  static std::string Answer(HMODULE module) {
    auto answer = ProcAs<const char* (*)()>(GetProcAddress(module, "SignerProbeAnswer"));
    return answer != nullptr ? answer() : "";
  }
};

TEST_F(SignedLoadTest, LoadsTheMakersModuleUnderItsOwnName) {
  const std::wstring path =
      PlaceModule("Probe.dll", SIGNER_PROBE_MODULE, &TestCertificates().maker);
  HMODULE module = LoadKOVOSignedLibrary(path.c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(Answer(module), "probe");
  FARPROC answer = GetProcAddress(module, "SignerProbeAnswer");
  wchar_t name[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(module, name, MAX_PATH), 0u);
  EXPECT_EQ(plat::ToHostPath(name), plat::ToHostPath(path));
  EXPECT_EQ(GetModuleHandleW(path.c_str()), module);
  // The caller that loaded it can unload it, as a helper library is loaded, called and freed.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
  Dl_info info{};
  EXPECT_EQ(dladdr(reinterpret_cast<void*>(answer), &info), 0) << "the module is still mapped";
}

TEST_F(SignedLoadTest, RefusesModulesThatAreNotTheMakers) {
  const std::wstring unsignedPath = PlaceModule("Unsigned.dll", SIGNER_IMPOSTOR_MODULE, nullptr);
  const std::wstring otherPath =
      PlaceModule("Other.dll", SIGNER_IMPOSTOR_MODULE, &TestCertificates().other);
  EXPECT_EQ(LoadKOVOSignedLibrary(unsignedPath.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(TRUST_E_NOSIGNATURE));
  EXPECT_EQ(LoadKOVOSignedLibrary(otherPath.c_str()), nullptr);
  EXPECT_EQ(LoadKOVOSignedLibrary((L"C:\\" + std::wstring(300, L'x') + L".dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(GetModuleHandleW(unsignedPath.c_str()), nullptr);
}

// The steps of LoadKOVOSignedLibrary with an unsigned module renamed over the checked one
// between the check and the load, as a second process could do.
TEST_F(SignedLoadTest, AFileSwappedInAfterTheCheckNeverLoads) {
  const std::wstring path =
      PlaceModule("Swapped.dll", SIGNER_PROBE_MODULE, &TestCertificates().maker);
  Place("Impostor.dll", Module(SIGNER_IMPOSTOR_MODULE));
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SignatureInfo info;
  ASSERT_TRUE(VerifyOpenFileSignature(file, &info));
  EXPECT_TRUE(IsKOVOSignerName(info.subject));
  FreeSignatureInfo(&info);

  ASSERT_EQ(std::rename(HostPath("Impostor.dll").c_str(), HostPath("Swapped.dll").c_str()), 0);
  EXPECT_EQ(plat::LoadLibraryFromOpenFile(file), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  CloseHandle(file);
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
  EXPECT_EQ(LoadKOVOSignedLibrary(path.c_str()), nullptr);  // the impostor now has the name
}

// Checked through the handle, the answer holds for the opened file even once its name is gone.
TEST_F(SignedLoadTest, TheCheckOfAnOpenFileReadsTheOpenedFile) {
  const std::wstring path = PlaceModule("Held.dll", SIGNER_PROBE_MODULE, &TestCertificates().maker);
  Place("Plain.dll", Module(SIGNER_IMPOSTOR_MODULE));
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_EQ(std::rename(HostPath("Plain.dll").c_str(), HostPath("Held.dll").c_str()), 0);
  SignatureInfo info;
  EXPECT_TRUE(VerifyOpenFileSignature(file, &info));
  FreeSignatureInfo(&info);
  CloseHandle(file);
  EXPECT_FALSE(VerifyFileSignature(path.c_str(), &info));
  FreeSignatureInfo(&info);
}

}  // namespace
