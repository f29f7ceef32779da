/*
 * Runs installed copies of the program as separate processes and checks what they leave behind.
 * Each test first places the copies on a temporary machine, then starts them by command line, and
 * finally compares exit codes and the journal that the processes appended to. The machine's folder
 * is the state shared between the test and its children, so the journal is read after the runs
 * have ended.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temp_machine.h"
#include "win32.h"

namespace {

namespace fs = std::filesystem;

class ProgramStandInTest : public ::testing::Test {
 protected:
  // Places a copy of the stand-in at a Windows path of the machine, as kvmachine installs it.
  std::wstring Install(const std::string& name, const std::string& windowsFolder) {
    const std::wstring path = plat::FromUtf8(windowsFolder + "\\" + name);
    const fs::path host = plat::ToHostPath(path);
    fs::create_directories(host.parent_path());
    fs::copy_file(std::string(KOVO_PROGRAM_COPIES) + "/" + name, host,
                  fs::copy_options::overwrite_existing);
    return path;
  }

  // Takes the command line by value because CreateProcessW may write into it. A null `environment`
  // passes on the test's own. After 30 seconds without an end the wait fails the test instead of
  // hanging it.
  DWORD Run(std::wstring commandLine, const wchar_t* folder = nullptr,
            void* environment = nullptr) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                               CREATE_UNICODE_ENVIRONMENT, environment, folder, &startup, &process))
        << GetLastError();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 30000));
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
  }

  // Entries come in the order in which they were appended. A journal that does not exist yet gives
  // an empty list, and a broken line throws and so fails the test.
  std::vector<nlohmann::json> Journal() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(machine_.Path("programs/journal.jsonl"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  // The key is in lower case while the program is installed as SetupKovoServices.exe, so getting 3
  // also shows that the lookup ignores case. LogCourier.exe has no entry and is expected to end
  // with 0.
  plat::testing::TempMachine machine_{
      {{"programs", {{"setupkovoservices.exe", {{"exitCode", 3}}}}}}};
};

TEST_F(ProgramStandInTest, ARunIsJournaledAndEndsWithTheDescribedCode) {
  const std::wstring setup =
      Install("SetupKovoServices.exe", "C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service");
  const std::wstring courier = Install("LogCourier.exe", "C:\\Program Files\\KOVO");
  fs::create_directories(machine_.Path("drive_c/Work"));
  // A Unicode environment block ends each NAME=value with one null character and the whole block
  // with another, hence two at the end. They are added as counted strings because a literal would
  // stop at its first null. The block replaces the inherited environment, so KOVO_MACHINE has to
  // be repeated in it.
  std::wstring environment = L"KOVO_MACHINE=" + plat::FromUtf8(machine_.root()) +
                             std::wstring(1, L'\0') + L"A=1" + std::wstring(2, L'\0');

  EXPECT_EQ(3u, Run(L"\"" + setup + L"\" /S \"two words\"", L"C:\\Work", environment.data()));
  EXPECT_EQ(0u, Run(L"\"" + courier + L"\""));

  const std::vector<nlohmann::json> journal = Journal();
  ASSERT_EQ(2u, journal.size());
  EXPECT_EQ("SetupKovoServices.exe", journal[0]["program"]);
  EXPECT_EQ(plat::ToUtf8(setup), journal[0]["path"]);
  EXPECT_EQ(nlohmann::json::array({"/S", "two words"}), journal[0]["arguments"]);
  EXPECT_EQ("C:\\Work", journal[0]["folder"]);
  EXPECT_EQ(1, journal[0]["session"]);
  EXPECT_EQ("", journal[0]["service"]);
  EXPECT_EQ("1", journal[0]["environment"]["A"]);
  EXPECT_FALSE(journal[0]["environment"].contains("HOME"));
  EXPECT_EQ("LogCourier.exe", journal[1]["program"]);
}

TEST_F(ProgramStandInTest, ScThroughTheCommandProcessorStartsAServiceThatRunsItsProgram) {
  const std::wstring system = L"C:\\Windows\\System32";
  const std::wstring cmd = Install("cmd.exe", "C:\\Windows\\System32");
  Install("sc.exe", "C:\\Windows\\System32");
  const std::wstring service = Install(
      "kvbexComSvc.exe", "C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\BoardDesk\\VMNT");
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\kvComSvc", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const std::wstring image = L"\"" + service + L"\"";
  // The size is in bytes and includes the terminating null character.
  RegSetValueExW(key, L"ImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                 static_cast<DWORD>((image.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);

  EXPECT_EQ(0u, Run(L"\"" + cmd + L"\" /c sc start kvComSvc"));
  // The second start is refused; the refusal reaches the caller as a failing exit code.
  EXPECT_NE(0u, Run(L"\"" + cmd + L"\" /c sc start kvComSvc"));

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE handle = OpenServiceW(manager, L"kvComSvc", GENERIC_READ);
  ASSERT_NE(nullptr, handle);
  SERVICE_STATUS status{};
  // Asked from the test's own process, not from the sc.exe that started the service, so the
  // running state must be visible across processes and survive the refused second start.
  ASSERT_TRUE(QueryServiceStatus(handle, &status));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), status.dwCurrentState);
  CloseServiceHandle(handle);
  CloseServiceHandle(manager);

  std::vector<std::string> programs;
  nlohmann::json serviceRun;
  for (const nlohmann::json& line : Journal()) {
    programs.push_back(line["program"]);
    if (line["program"] == "kvbexComSvc.exe")
      serviceRun = line;
  }
  // Each program writes its entry before it does its work, so cmd.exe comes before the sc.exe it
  // starts. The second round has no kvbexComSvc.exe: the refused start launched nothing.
  EXPECT_EQ((std::vector<std::string>{"cmd.exe", "sc.exe", "kvbexComSvc.exe", "cmd.exe", "sc.exe"}),
            programs);
  // A service runs in session 0, unlike the directly started program of the test above, which
  // reports 1.
  EXPECT_EQ(0, serviceRun["session"]);
  EXPECT_EQ("kvComSvc", serviceRun["service"]);
  EXPECT_EQ(plat::ToUtf8(system), serviceRun["folder"]);
}

}  // namespace
