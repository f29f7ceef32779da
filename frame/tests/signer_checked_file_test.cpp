// The checked file: what loads or starts is the file whose signer was checked, whatever its name
// names by then.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/signer_check.h"
#include "frame/signer_checked_file.h"
#include "signer_fixture.h"
#include "win32/handles.h"
#include "win32/modules.h"
#include "win32/sync.h"
#include "win32/wintrust.h"

namespace {

using signertest::SignedBy;
using signertest::TestCertificates;

bool AcceptsNobody(const wchar_t*) {
  return false;
}

bool AcceptsOtherPublisher(const wchar_t* subject) {
  return subject != nullptr && std::wstring(subject) == L"Other Publisher Ltd.";
}

class CheckedFileTest : public signertest::SignerMachineTest {
 protected:
  void TearDown() override { SetSignerCheckedFileHookForTesting(nullptr); }

  // A copy of a built file, signed by `signer` (unsigned when null), runnable.
  std::wstring PlaceBuilt(const std::string& name, const char* built,
                          const kvsign::KeyAndCertificate* signer) {
    std::string bytes = kvsign::ReadWholeFile(built, "a built file");
    if (signer != nullptr)
      bytes = kvsign::SignBytes(bytes, SignedBy(*signer));
    const std::wstring path = Place(name, bytes);
    chmod(HostPath(name).c_str(), 0755);
    return path;
  }
  void RenameOver(const std::string& from, const std::string& to) {
    ASSERT_EQ(std::rename(HostPath(from).c_str(), HostPath(to).c_str()), 0);
  }
  static std::string Answer(HMODULE module) {
    auto answer = ProcAs<const char* (*)()>(GetProcAddress(module, "SignerProbeAnswer"));
    return answer != nullptr ? answer() : "";
  }
  // Starts the file and waits for it; the lines that the programs wrote.
  std::string StartAndRead(const SignerCheckedFile& file, const std::string& extra, bool* started) {
    const std::string out = machine_.Path("ran.txt");
    const std::wstring arguments =
        std::wstring(out.begin(), out.end()) + std::wstring(extra.begin(), extra.end());
    PROCESS_INFORMATION process{};
    *started = file.Start(arguments.c_str(), 0, nullptr, &process);
    error_ = GetLastError();
    if (*started) {
      WaitForSingleObject(process.hProcess, INFINITE);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  DWORD error_ = 0;  // Start's last error
};

TEST_F(CheckedFileTest, LoadsAndStartsTheCheckedFile) {
  const std::wstring module =
      PlaceBuilt("Probe.dll", SIGNER_PROBE_MODULE, &TestCertificates().maker);
  const std::wstring program =
      PlaceBuilt("Probe.exe", SIGNER_PROBE_PROGRAM, &TestCertificates().maker);
  {
    SignerCheckedFile file(module);
    ASSERT_TRUE(file.trusted()) << file.error();
    EXPECT_EQ(file.error(), 0u);
    HMODULE loaded = file.Load();
    ASSERT_NE(loaded, nullptr) << GetLastError();
    EXPECT_EQ(Answer(loaded), "probe");
    EXPECT_TRUE(FreeLibrary(loaded));
  }
  SignerCheckedFile file(L"\\??\\" + program);
  ASSERT_TRUE(file.trusted()) << file.error();
  EXPECT_EQ(file.path(), program);
  bool started = false;
  EXPECT_EQ(StartAndRead(file, " --mode 2", &started), "probe --mode 2\n");
  EXPECT_TRUE(started);
}

TEST_F(CheckedFileTest, RefusesWhatIsNotTrustedAndSaysWhy) {
  const std::wstring unsignedPath = PlaceBuilt("Unsigned.dll", SIGNER_IMPOSTOR_MODULE, nullptr);
  const std::wstring otherPath =
      PlaceBuilt("Other.dll", SIGNER_IMPOSTOR_MODULE, &TestCertificates().other);
  const std::wstring makerPath =
      PlaceBuilt("Maker.dll", SIGNER_PROBE_MODULE, &TestCertificates().maker);
  const struct {
    const char* name;
    std::wstring path;
    SignerCheckedFile::SignerTest accept;
    bool trusted;
    DWORD error;
  } kCases[] = {
      {"unsigned", unsignedPath, nullptr, false, static_cast<DWORD>(TRUST_E_NOSIGNATURE)},
      {"another signer", otherPath, nullptr, false, static_cast<DWORD>(TRUST_E_NOSIGNATURE)},
      {"another signer that the caller accepts", otherPath, AcceptsOtherPublisher, true, 0},
      {"the maker refused by the caller", makerPath, AcceptsNobody, false,
       static_cast<DWORD>(TRUST_E_NOSIGNATURE)},
      {"missing", L"C:\\Program Files\\KOVO\\Signed\\None.dll", nullptr, false,
       ERROR_FILE_NOT_FOUND},
      {"empty", L"", nullptr, false, ERROR_INVALID_PARAMETER},
      {"too long", L"C:\\" + std::wstring(300, L'x') + L".dll", nullptr, false,
       ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SignerCheckedFile file(c.path, c.accept);
    EXPECT_EQ(file.trusted(), c.trusted);
    EXPECT_EQ(file.error(), c.error);
    if (c.trusted)
      continue;
    SetLastError(0);
    EXPECT_EQ(file.Load(), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    PROCESS_INFORMATION process{};
    EXPECT_FALSE(file.Start(nullptr, 0, nullptr, &process));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(GetModuleHandleW(unsignedPath.c_str()), nullptr);
  EXPECT_EQ(GetModuleHandleW(otherPath.c_str()), nullptr);
}

// An unsigned file renamed over the checked one after its check, as a second process could do:
// either through the hook at the moment the check ends, or while the owner holds the file.
TEST_F(CheckedFileTest, AFileReplacedAfterItsCheckIsNeitherLoadedNorStarted) {
  for (const bool byHook : {true, false}) {
    for (const bool start : {false, true}) {
      SCOPED_TRACE(std::string(byHook ? "hook, " : "held, ") + (start ? "start" : "load"));
      const char* const built = start ? SIGNER_PROBE_PROGRAM : SIGNER_PROBE_MODULE;
      const char* const impostor = start ? SIGNER_IMPOSTOR_PROGRAM : SIGNER_IMPOSTOR_MODULE;
      const std::string name = start ? "Swapped.exe" : "Swapped.dll";
      const std::wstring path = PlaceBuilt(name, built, &TestCertificates().maker);
      PlaceBuilt("Impostor", impostor, nullptr);
      std::remove(machine_.Path("ran.txt").c_str());
      int swaps = 0;
      if (byHook)
        SetSignerCheckedFileHookForTesting([&](const std::wstring& checked) {
          EXPECT_EQ(checked, path);
          RenameOver("Impostor", name);
          ++swaps;
        });
      SignerCheckedFile file(path);
      SetSignerCheckedFileHookForTesting(nullptr);
      ASSERT_TRUE(file.trusted());
      if (!byHook) {
        RenameOver("Impostor", name);
        ++swaps;
      }
      ASSERT_EQ(swaps, 1);
      if (start) {
        bool started = true;
        EXPECT_EQ(StartAndRead(file, "", &started), "");
        EXPECT_FALSE(started);
        EXPECT_EQ(error_, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
      } else {
        HMODULE loaded = file.Load();
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(loaded, nullptr) << Answer(loaded);
        EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
      }
    }
  }
}

}  // namespace
