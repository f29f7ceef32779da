/*
 * Drives the service control calls against a temporary machine whose services are defined by
 * registry keys. A test writes the keys with AddService, opens a handle with chosen rights,
 * starts, stops or queries the service, and then compares the reported status with the journal of
 * starts. State belongs to the machine and not to a handle, so Status can open a handle of its own
 * and still see what another one did. Errors travel through the last error, which has to be read
 * before the next call.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temp_machine.h"
#include "win32.h"

namespace {

class ServicesTest : public ::testing::Test {
 protected:
  // A service whose program is ProcessProbe.exe with `probeArguments`.
  void AddService(const std::wstring& name, const std::wstring& probeArguments,
                  DWORD start = SERVICE_DEMAND_START,
                  const std::wstring& dependencies = std::wstring()) {
    // ProcessProbe.exe is a host file, so its path is turned into the Windows form that ImagePath
    // holds.
    const std::wstring program =
        plat::ToWindowsPath(plat::testing::TestProgramFolder() + "/ProcessProbe.exe");
    // The quotes mark where the program ends and its arguments begin, even if the folder contains
    // a space.
    AddServiceWithImage(name, L"\"" + program + L"\" " + probeArguments, start, dependencies);
  }
  // Defines the service by writing its registry key directly, without going through the service
  // manager. A failed ASSERT here leaves only this helper, not the calling test.
  void AddServiceWithImage(const std::wstring& name, const std::wstring& image, DWORD start,
                           const std::wstring& dependencies = std::wstring()) {
    HKEY key = nullptr;
    const std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + name;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    SetText(key, L"ImagePath", image, REG_EXPAND_SZ);
    SetText(key, L"DisplayName", name + L" display", REG_SZ);
    SetText(key, L"ObjectName", L"LocalSystem", REG_SZ);
    SetDword(key, L"Type", SERVICE_WIN32_OWN_PROCESS);
    SetDword(key, L"Start", start);
    SetDword(key, L"ErrorControl", SERVICE_ERROR_NORMAL);
    if (!dependencies.empty()) {
      // A REG_MULTI_SZ list ends with an empty string, hence two terminators: "Base" becomes 4 + 2
      // = 6 characters. The size below is taken from the string object, so the terminators are
      // stored too.
      std::wstring list = dependencies + std::wstring(2, L'\0');
      RegSetValueExW(key, L"DependOnService", 0, REG_MULTI_SZ,
                     reinterpret_cast<const BYTE*>(list.data()),
                     static_cast<DWORD>(list.size() * sizeof(wchar_t)));
    }
    RegCloseKey(key);
  }
  static void SetText(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type) {
    // The registry wants the size in bytes with the terminator included, so one character is added
    // before multiplying.
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  static void SetDword(HKEY key, const wchar_t* name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  }

  // Returns null on failure with the last error of OpenServiceW intact, which the tests for
  // missing and invalid names rely on. The caller closes the returned handle.
  SC_HANDLE Open(const wchar_t* name, DWORD access) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    EXPECT_NE(nullptr, manager) << GetLastError();
    SC_HANDLE service = OpenServiceW(manager, name, access);
    // Saved because closing the manager handle may change the last error. The service handle stays
    // usable after the manager is closed.
    const DWORD error = GetLastError();
    CloseServiceHandle(manager);
    SetLastError(error);
    return service;
  }

  // Opens a fresh handle on each call, so the result shows the machine's current state whatever
  // rights the test's own handle has. If the query fails, the expectation is reported and the
  // zeroed structure is returned; 0 is not a valid service state.
  SERVICE_STATUS_PROCESS Status(const wchar_t* name) {
    SERVICE_STATUS_PROCESS status{};
    // For a service, GENERIC_READ includes the right to query the status, but not the right to
    // start it.
    SC_HANDLE service = Open(name, GENERIC_READ);
    EXPECT_NE(nullptr, service);
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                     reinterpret_cast<BYTE*>(&status), sizeof(status), &needed));
    CloseServiceHandle(service);
    return status;
  }

  // Reads the whole journal anew on each call. Before anything is journaled the file may be
  // absent, and the result is then empty.
  std::vector<nlohmann::json> Journal() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(machine_.Path("services/journal.jsonl"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  plat::testing::TempMachine machine_;
};

TEST_F(ServicesTest, AStartRunsTheProgramAndTheServiceReportsRunning) {
  AddService(L"kvComSvc", L"exit 0");
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), Status(L"kvComSvc").dwCurrentState);
  EXPECT_EQ(1077u, Status(L"kvComSvc").dwWin32ExitCode);  // never started

  // Service names ignore case: the key was written as kvComSvc. The journal below keeps the
  // spelling used for opening.
  SC_HANDLE service = Open(L"KVCOMSVC", SERVICE_START | SERVICE_QUERY_STATUS);
  ASSERT_NE(nullptr, service);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();

  const SERVICE_STATUS_PROCESS status = Status(L"kvComSvc");
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), status.dwCurrentState);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), status.dwServiceType);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_ACCEPT_STOP), status.dwControlsAccepted);
  EXPECT_EQ(0u, status.dwWin32ExitCode);
  const std::vector<nlohmann::json> journal = Journal();
  ASSERT_EQ(1u, journal.size());
  EXPECT_EQ("start", journal[0]["op"]);
  EXPECT_EQ("KVCOMSVC", journal[0]["service"]);
  EXPECT_EQ(status.dwProcessId, journal[0]["pid"]);
  EXPECT_NE(0u, status.dwProcessId);
  // The exit code is already in the journal when the start returns, so the probe has ended by
  // then. After a code of 0 the service still counts as running, with the pid of that run.
  EXPECT_EQ(0, journal[0]["exitCode"]);

  // Running is the machine's state, so a second start, by any handle, is refused.
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING), GetLastError());
  // The refused start adds no line.
  EXPECT_EQ(1u, Journal().size());
  CloseServiceHandle(service);
}

TEST_F(ServicesTest, TheProgramRunsAsAServiceAndItsFailureStopsTheService) {
  AddService(L"KovoFanControlService", L"record /service");
  SC_HANDLE service = Open(L"KovoFanControlService", SERVICE_ALL_ACCESS);
  ASSERT_NE(nullptr, service);
  // These arguments belong to this one start, apart from those in ImagePath. The checks at the end
  // find "-x" in the journal and not in the program's argv.
  LPCWSTR arguments[] = {L"-x"};
  EXPECT_FALSE(StartServiceW(service, 1, arguments));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT), GetLastError());
  CloseServiceHandle(service);

  const SERVICE_STATUS_PROCESS status = Status(L"KovoFanControlService");
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), status.dwCurrentState);
  // ERROR_SERVICE_SPECIFIC_ERROR says that the real code is in dwServiceSpecificExitCode, so the
  // two fields are checked together.
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR), status.dwWin32ExitCode);
  EXPECT_EQ(42u, status.dwServiceSpecificExitCode);
  EXPECT_EQ(0u, status.dwProcessId);

  // The probe's record run leaves child.json, which shows the environment, working folder and
  // arguments the service program was given.
  std::ifstream in(machine_.Path("child.json"));
  ASSERT_TRUE(in.good());
  const nlohmann::json child = nlohmann::json::parse(in);
  EXPECT_EQ("KovoFanControlService", child["KOVO_SERVICE"]);
  // Windows runs services in session 0, apart from the users' sessions.
  EXPECT_EQ("0", child["KOVO_SESSION"]);
  EXPECT_EQ(machine_.Path("drive_c/Windows/System32"), child["cwd"]);
  EXPECT_EQ(nlohmann::json::array({"record", "/service"}), child["argv"]);
  EXPECT_EQ(nlohmann::json::array({"-x"}), Journal().at(0)["arguments"]);
}

TEST_F(ServicesTest, FailuresAnswerTheErrorsOfWindows) {
  AddService(L"Disabled", L"exit 0", SERVICE_DISABLED);
  // The path has a space and no quotes, and the file does not exist. Adding the service still
  // works; only the start reports the missing program.
  AddServiceWithImage(L"NoProgram", L"C:\\Program Files\\missing.exe", SERVICE_AUTO_START);
  AddService(L"Plain", L"exit 0");

  EXPECT_EQ(nullptr, Open(L"absent", GENERIC_READ));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), GetLastError());
  EXPECT_EQ(nullptr, Open(L"a\\b", GENERIC_READ));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), GetLastError());
  EXPECT_EQ(nullptr, OpenSCManagerW(L"\\\\elsewhere", nullptr, SC_MANAGER_CONNECT));
  EXPECT_EQ(static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE), GetLastError());
  EXPECT_EQ(nullptr, OpenSCManagerW(nullptr, L"Other", SC_MANAGER_CONNECT));
  EXPECT_EQ(static_cast<DWORD>(ERROR_DATABASE_DOES_NOT_EXIST), GetLastError());
  EXPECT_EQ(nullptr, OpenServiceW(nullptr, L"Plain", GENERIC_READ));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());

  struct StartCase {
    const wchar_t* name;
    DWORD access;
    DWORD error;
  };
  // Each row opens successfully, so the error comes from the start itself. The last two rows name
  // a service that could start, but their handles lack SERVICE_START.
  const StartCase starts[] = {
      {L"Disabled", SERVICE_START, ERROR_SERVICE_DISABLED},
      {L"NoProgram", SERVICE_START, ERROR_FILE_NOT_FOUND},
      {L"Plain", SERVICE_QUERY_STATUS, ERROR_ACCESS_DENIED},
      {L"Plain", GENERIC_READ, ERROR_ACCESS_DENIED},
  };
  for (const StartCase& c : starts) {
    SC_HANDLE service = Open(c.name, c.access);
    ASSERT_NE(nullptr, service);
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(c.error, GetLastError()) << plat::ToUtf8(c.name);
    CloseServiceHandle(service);
  }
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), Status(L"NoProgram").dwCurrentState);
  // The failed start is also remembered in the service's status, not only in the last error.
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), Status(L"NoProgram").dwWin32ExitCode);

  SC_HANDLE service = Open(L"Plain", SERVICE_START);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  EXPECT_FALSE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                    reinterpret_cast<BYTE*>(&status), sizeof(status), &needed));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  CloseServiceHandle(service);
  service = Open(L"Plain", SERVICE_QUERY_STATUS);
  // One byte too few must be refused, and needed then reports the full size: nine DWORD fields of
  // 4 bytes make 36.
  EXPECT_FALSE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                    reinterpret_cast<BYTE*>(&status), sizeof(status) - 1, &needed));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(36u, needed);
  // SC_STATUS_PROCESS_INFO is 0, so 1 is an unknown level. The buffer is large enough here, which
  // leaves the level as the only reason to fail.
  EXPECT_FALSE(QueryServiceStatusEx(service, static_cast<SC_STATUS_TYPE>(1),
                                    reinterpret_cast<BYTE*>(&status), sizeof(status), &needed));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_LEVEL), GetLastError());
  CloseServiceHandle(service);
  // The handle was closed just above, so a second close must be refused.
  EXPECT_FALSE(CloseServiceHandle(service));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(ServicesTest, TheConfigurationComesFromTheRegistryInOneBlock) {
  AddServiceWithImage(L"tzautoupdate", L"%SystemRoot%\\system32\\svchost.exe -k LocalService",
                      SERVICE_DISABLED, L"Dep1");
  SC_HANDLE service = Open(L"tzautoupdate", SERVICE_QUERY_CONFIG);
  ASSERT_NE(nullptr, service);
  DWORD needed = 0;
  // Asks for the size only. The block holds the structure followed by its texts, so the answer
  // must be larger than the structure alone.
  EXPECT_FALSE(QueryServiceConfigW(service, nullptr, 0, &needed));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  ASSERT_GT(needed, sizeof(QUERY_SERVICE_CONFIGW));
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  // One byte short still fails. The next call uses needed again, so this failure must leave the
  // right size in it.
  EXPECT_FALSE(QueryServiceConfigW(service, config, needed - 1, &needed));
  ASSERT_TRUE(QueryServiceConfigW(service, config, needed, &needed)) << GetLastError();
  EXPECT_EQ(static_cast<DWORD>(SERVICE_DISABLED), config->dwStartType);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), config->dwServiceType);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_ERROR_NORMAL), config->dwErrorControl);
  // The variable comes back unexpanded, although the value is stored as REG_EXPAND_SZ.
  EXPECT_STREQ(L"%SystemRoot%\\system32\\svchost.exe -k LocalService", config->lpBinaryPathName);
  EXPECT_STREQ(L"tzautoupdate display", config->lpDisplayName);
  EXPECT_STREQ(L"LocalSystem", config->lpServiceStartName);
  // AddServiceWithImage writes no load order group, and the missing value reads as an empty text
  // rather than null.
  EXPECT_STREQ(L"", config->lpLoadOrderGroup);
  // The length is given so that the comparison goes past the first terminator: four letters and
  // the two zeros that close the list. A plain string comparison would stop after "Dep1".
  EXPECT_EQ(std::wstring(L"Dep1\0", 6), std::wstring(config->lpDependencies, 6));
  // Every text lies inside the caller's block.
  for (const wchar_t* text : {config->lpBinaryPathName, config->lpDisplayName,
                              config->lpServiceStartName, config->lpDependencies}) {
    EXPECT_GE(reinterpret_cast<const BYTE*>(text), buffer.data());
    EXPECT_LT(reinterpret_cast<const BYTE*>(text), buffer.data() + buffer.size());
  }
  SERVICE_STATUS status{};
  EXPECT_FALSE(QueryServiceStatus(service, &status));  // not opened for status
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  CloseServiceHandle(service);
}

TEST_F(ServicesTest, DescribedStatesDependenciesAndStops) {
  // The description makes kvComSvc run from the outset, without a StartServiceW call. That is why
  // the journal below holds lines for Base and Top only.
  machine_.WriteDescription({{"services", {{"kvComSvc", {{"state", "running"}}}}}});
  AddService(L"kvComSvc", L"exit 0");
  AddService(L"Base", L"exit 0");
  AddService(L"Top", L"exit 0", SERVICE_DEMAND_START, L"Base");
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Status(L"kvComSvc").dwCurrentState);

  SC_HANDLE top = Open(L"Top", SERVICE_START | SERVICE_STOP);
  // Only Top is started by the test. Base, named in its DependOnService value, has to be running
  // first, so its journal line comes before Top's.
  ASSERT_TRUE(StartServiceW(top, 0, nullptr)) << GetLastError();
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Status(L"Base").dwCurrentState);
  const std::vector<nlohmann::json> journal = Journal();
  ASSERT_EQ(2u, journal.size());
  EXPECT_EQ("Base", journal[0]["service"]);
  EXPECT_EQ("Top", journal[1]["service"]);

  SERVICE_STATUS status{};
  // The new state comes back through the status argument, so the handle needs SERVICE_STOP but no
  // query right.
  ASSERT_TRUE(ControlService(top, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), status.dwCurrentState);
  EXPECT_FALSE(ControlService(top, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE), GetLastError());
  // Top is stopped at this point, yet the answer is about the unknown control code and not about
  // the service being inactive.
  EXPECT_FALSE(ControlService(top, 99, &status));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL), GetLastError());
  // A stopped service starts again.
  EXPECT_TRUE(StartServiceW(top, 0, nullptr)) << GetLastError();
  CloseServiceHandle(top);
}

}  // namespace
