// The upload pass through the host program against the upload server stand-in: a packaged copy
// reaches the server as its text export and is removed, the next pass waits four days; a copy the
// server refuses stays and goes out on the next cycle.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "aescrypt/file_cipher.h"

#include "hosts_table.h"
#include "tls_authority.h"
#include "upload_server.h"
#include "usage_machine.h"
#include "win32.h"

using usagetest::Dword;
using usagetest::Find;
using usagetest::Now;
using usagetest::UsageMachine;

namespace {

constexpr const char* kTestHost = "upload.kovo.test";
// The upload client's production hosts on these machines (its settings in the registry).
constexpr const char* kGlobalHost = "bigdata-global.kovo.test";
constexpr const char* kChinaHost = "bigdata-cn.kovo.test";
constexpr const char* kUploadFolder = "C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\Upload";
constexpr const wchar_t* kDatabaseKey = L"Software\\KOVO\\BRISVEL SKARN Service\\Database";
constexpr const wchar_t* kOverrideKey = L"SOFTWARE\\KOVO\\RURuvOziz";

void SetDword(const wchar_t* path, const wchar_t* name, DWORD value) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, path, name, REG_DWORD, &value, sizeof(value));
}

nlohmann::json UploadDescription() {
  nlohmann::json description = usagetest::BaseDescription();
  description["network"] = {{{"name", "LAN"}, {"connected", true}}};
  description["usageConfig"]["testUploadServer"] = kTestHost;
  description["registry"]["HKLM\\Software\\KOVO\\BRISVEL SKARN Data Collection\\UploadServer"] = {
      {"Upload_Debug_Server", {{"dword", 1}}}};
  description["registry"]["HKLM\\SOFTWARE\\KOVO\\TelemetryLinkV2"] = {
      {"UploadCredential", "dGVzdDp0ZXN0"},
      {"GlobalServer", kGlobalHost},
      {"ChinaServer", kChinaHost}};
  return description;
}

std::vector<std::string> Copies(const UsageMachine& machine) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::directory_iterator(machine.HostPath(kUploadFolder), ignored))
    names.push_back(entry.path().filename().string());
  return names;
}

class UsageUploadCall : public ::testing::Test {
 protected:
  explicit UsageUploadCall(const nlohmann::json& description = UploadDescription())
      : machine(description) {}

  UsageMachine machine;
  std::unique_ptr<uploadserver::UploadServer> server;

  void SetUp() override {
    setenv("KOVO_MACHINE", machine.root().c_str(), 1);
    const auto authority = uploadserver::InstallTestAuthority(machine.root());
    uploadserver::ServerOptions options;
    options.storeFolder = machine.root() + "-work/server";
    std::filesystem::create_directories(options.storeFolder);
    options.certificate =
        uploadserver::IssueServerCertificate(authority, {kTestHost, kGlobalHost, kChinaHost}, {});
    server = std::make_unique<uploadserver::UploadServer>(options);
    server->Start();
    uploadserver::AddHostsEntries(
        machine.root(), server->port(),
        {std::string(kTestHost) + ":8443", std::string(kGlobalHost) + ":8443",
         std::string(kChinaHost) + ":8443"});
    SeedPackaging();
  }

  // The last packaging four days ago, so the cycle packs the live database before it uploads.
  static void SeedPackaging() {
    const time_t before = static_cast<time_t>(Now() - 4 * 86400);
    struct tm local {};
    localtime_r(&before, &local);
    SetDword(kDatabaseKey, L"Update_Year", local.tm_year + 1900);
    SetDword(kDatabaseKey, L"Update_Month", local.tm_mon + 1);
    SetDword(kDatabaseKey, L"Update_Day", local.tm_mday);
    SetDword(kDatabaseKey, L"Update_Hour", local.tm_hour);
  }

  void TearDown() override { server->Stop(); }

  std::vector<std::string> RunCycle() {
    return machine.Host({"--load", std::string(usagetest::kPlugin) + "@service", "--load",
                         std::string(usagetest::kPlugin) + "@user", "--start", "--init", "--settle",
                         "60000", "--advance", "10m", "--wait-for", "[UploadDB_V2] End", "60000",
                         "--uninit"});
  }
};

TEST_F(UsageUploadCall, APackedCopyReachesTheServerAndIsRemoved) {
  const std::vector<std::string> lines = RunCycle();
  const std::string all = ::testing::PrintToString(lines);
  const int packed = Find(lines, "Copy DB to Upload folder success");
  ASSERT_GE(packed, 0) << all;
  EXPECT_GT(Find(lines, "[UploadDataV2] setting BGSERVER_URL success", packed), packed) << all;
  EXPECT_GT(Find(lines, "[UploadDataV2] Get Geo by usersession success", packed), packed);
  EXPECT_GT(Find(lines, "[UploadDB_V2] upload db to debug server", packed), packed);
  EXPECT_GT(Find(lines, "Upload result = 102, removeUploadDB = 1, shiftTime = 345600", packed),
            packed);
  EXPECT_GT(Find(lines, "[UploadDB_V2] Remove uploaded txt success", packed), packed);

  const auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u) << all;
  const std::string path = requests[0].path;
  EXPECT_EQ(path, "/api/FS/V2/upload");
  // The server holds the copy's text export under the copy's name.
  bool stored = false;
  for (const auto& entry : std::filesystem::directory_iterator(machine.root() + "-work/server")) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.rfind("BrisvelSkarn-", 0), 0u) << name;
    EXPECT_NE(name.find("_6F1C2B7E-4A0D-4E8B-9C52-3D7A91E0B4F6_1.5.txt"), std::string::npos);
    stored = !server->StoredFile(name).empty();
  }
  EXPECT_TRUE(stored);
  EXPECT_TRUE(Copies(machine).empty());
  EXPECT_NEAR(static_cast<double>(Dword(kDatabaseKey, L"Upload_Timer")),
              static_cast<double>(Now() + 4 * 86400), 120.0);
  EXPECT_EQ(Dword(kOverrideKey, L"BGSERVER_PORT"), 8443u);
}

TEST_F(UsageUploadCall, ARefusedCopyStaysAndGoesOutOnTheNextCycle) {
  uploadserver::Fault full;
  full.kind = uploadserver::FaultKind::kStatus;
  full.pathPart = "upload";
  full.text = "3";
  server->Inject(full);
  std::vector<std::string> lines = RunCycle();
  EXPECT_GE(Find(lines, "Upload result = 111, removeUploadDB = 0, shiftTime = 86400"), 0)
      << ::testing::PrintToString(lines);
  const std::vector<std::string> kept = Copies(machine);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].substr(kept[0].size() - 3), ".db");
  EXPECT_NEAR(static_cast<double>(Dword(kDatabaseKey, L"Upload_Timer")),
              static_cast<double>(Now() + 86400), 120.0);

  // A day later: nothing new to pack, the kept copy is offered again and delivered.
  SetDword(kDatabaseKey, L"Upload_Timer", static_cast<DWORD>(Now()));
  lines = RunCycle();
  const std::string all = ::testing::PrintToString(lines);
  EXPECT_EQ(Find(lines, "Copy DB to Upload folder success"), -1) << all;
  EXPECT_GE(Find(lines, "Upload result = 102, removeUploadDB = 1"), 0) << all;
  EXPECT_GE(Find(lines, "[UploadDataV2] BGSERVER_URL exist"), 0);
  EXPECT_TRUE(Copies(machine).empty());
  const std::string text = kept[0].substr(0, kept[0].size() - 2) + "txt";
  EXPECT_FALSE(server->StoredFile(text).empty());
}

}  // namespace

namespace {

// A server that never answers would hold the worker, and with it Uninitialize, for a whole
// transfer per copy: the stop request ends the job in progress and every later one before it
// asks the server, and the copies stay for a later pass.
TEST_F(UsageUploadCall, UninitializeEndsAStalledUploadAndStartsNoOther) {
  uploadserver::Fault full;
  full.kind = uploadserver::FaultKind::kStatus;
  full.pathPart = "upload";
  full.text = "3";
  server->Inject(full);
  RunCycle();
  ASSERT_EQ(Copies(machine).size(), 1u);

  // The next cycle packs a second copy, and the server no longer answers.
  SeedPackaging();
  SetDword(kDatabaseKey, L"Upload_Timer", static_cast<DWORD>(Now()));
  uploadserver::Fault stall;
  stall.kind = uploadserver::FaultKind::kStall;
  stall.pathPart = "upload";
  stall.count = -1;
  server->Inject(stall);
  const std::vector<std::string> lines =
      machine.Host({"--load", std::string(usagetest::kPlugin) + "@service", "--load",
                    std::string(usagetest::kPlugin) + "@user", "--start", "--init", "--settle",
                    "60000", "--advance", "10m", "--wait-for",
                    "[UploadDataV2] Get Geo by usersession", "60000", "--uninit"});
  const std::string all = ::testing::PrintToString(lines);
  EXPECT_EQ(usagetest::Matching(lines, "Upload result = 999, removeUploadDB = 0").size(), 2u)
      << all;
  EXPECT_GE(Find(lines, "[UploadDB_V2] End"), 0);
  // The refused request and at most the stalled one (the stop may come before it is sent); the
  // second copy never reached the server.
  EXPECT_LE(server->Requests().size(), 2u);
  EXPECT_EQ(Copies(machine).size(), 2u);
}

}  // namespace

namespace {

std::wstring Text(const wchar_t* path, const wchar_t* name) {
  wchar_t text[256] = {0};
  DWORD size = sizeof(text) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, path, name, RRF_RT_REG_SZ, nullptr, text, &size) !=
      ERROR_SUCCESS)
    return L"<none>";
  return text;
}

bool HasValue(const wchar_t* path, const wchar_t* name) {
  return RegGetValueW(HKEY_LOCAL_MACHINE, path, name, RRF_RT_ANY, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

constexpr const wchar_t* kFirstSwitchKey =
    L"Software\\KOVO\\BRISVEL SKARN Data Collection\\UploadServer";
constexpr const wchar_t* kSecondSwitchKey = L"Software\\KOVO\\BRISVEL SKARN Service\\UploadServer";
constexpr int kNoKey = -1;

struct ServerChoiceCase {
  const char* name;
  int firstSwitch;     // Upload_Debug_Server of the first key, or kNoKey
  int secondSwitch;    // of the second key, or kNoKey
  bool staleOverride;  // BGSERVER_URL and BGSERVER_PORT left from an earlier debug upload
  bool userInstance;   // the user-session instance is there to answer "Geo"
  bool debug;          // where the copy must go: the test server, else the production host
};

void PrintTo(const ServerChoiceCase& test, std::ostream* out) {
  *out << test.name;
}

class UsageUploadServerChoice : public UsageUploadCall,
                                public ::testing::WithParamInterface<ServerChoiceCase> {};

void SetSwitch(const wchar_t* key, int value) {
  if (value == kNoKey)
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
  else
    SetDword(key, L"Upload_Debug_Server", static_cast<DWORD>(value));
}

// The first key decides whenever it opens, and a missing one is made switched off before the
// switch is read; production mode removes what a debug upload left for the upload client; the
// upload goes ahead without the user's region when no user-session instance answers.
TEST_P(UsageUploadServerChoice, TheFirstKeyDecidesWhereTheCopyGoes) {
  const ServerChoiceCase& test = GetParam();
  SetSwitch(kFirstSwitchKey, test.firstSwitch);
  SetSwitch(kSecondSwitchKey, test.secondSwitch);
  if (test.staleOverride) {
    const std::wstring host = L"upload.kovo.test";
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kOverrideKey, L"BGSERVER_URL", REG_SZ, host.c_str(),
                    static_cast<DWORD>((host.size() + 1) * sizeof(wchar_t)));
    SetDword(kOverrideKey, L"BGSERVER_PORT", 8443);
  }
  std::vector<std::string> arguments = {"--load", std::string(usagetest::kPlugin) + "@service"};
  if (test.userInstance)
    arguments.insert(arguments.end(), {"--load", std::string(usagetest::kPlugin) + "@user"});
  arguments.insert(arguments.end(), {"--start", "--init", "--settle", "60000", "--advance", "10m",
                                     "--wait-for", "[UploadDB_V2] End", "60000", "--uninit"});
  const std::vector<std::string> lines = machine.Host(arguments);
  const std::string all = ::testing::PrintToString(lines);

  EXPECT_GE(Find(lines, "[UploadDB_V2] openSuccess1 == 0"), 0) << all;
  EXPECT_GE(Find(lines, test.debug ? "[UploadDB_V2] upload db to debug server"
                                   : "[UploadDB_V2] upload db to release server"),
            0)
      << all;
  EXPECT_GE(
      Find(lines, test.userInstance ? "[UploadDataV2] Get Geo by usersession success"
                                    : "[UploadDataV2] Get Geo by usersession failed, Result:0"),
      0)
      << all;
  EXPECT_GE(Find(lines, "Upload result = 102, removeUploadDB = 1"), 0) << all;
  const auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u) << all;
  EXPECT_EQ(requests[0].host, test.debug ? kTestHost : kGlobalHost);

  if (test.debug) {
    EXPECT_EQ(Text(kOverrideKey, L"BGSERVER_URL"), L"upload.kovo.test");
    EXPECT_EQ(Dword(kOverrideKey, L"BGSERVER_PORT"), 8443u);
  } else {
    EXPECT_GE(Find(lines, "[UploadDataV2] deleting BGSERVER_URL reg success"), 0) << all;
    EXPECT_GE(Find(lines, "[UploadDataV2] deleting BGSERVER_PORT reg success"), 0) << all;
    EXPECT_FALSE(HasValue(kOverrideKey, L"BGSERVER_URL"));
    EXPECT_FALSE(HasValue(kOverrideKey, L"BGSERVER_PORT"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Switch, UsageUploadServerChoice,
    ::testing::Values(ServerChoiceCase{"DebugFirstProductionSecond", 1, 0, false, true, true},
                      ServerChoiceCase{"ProductionFirstDebugSecond", 0, 1, true, true, false},
                      ServerChoiceCase{"NoFirstKeyDebugSecond", kNoKey, 1, false, true, false},
                      ServerChoiceCase{"NoUserInstance", 1, 0, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

class UsageUploadWithoutTestServer : public UsageUploadCall {
 protected:
  UsageUploadWithoutTestServer() : UsageUploadCall(Description()) {}
  static nlohmann::json Description() {
    nlohmann::json description = UploadDescription();
    description["usageConfig"].erase("testUploadServer");
    return description;
  }
};

// Without a test server in the configuration a debug upload has nowhere safe to go: nothing is
// sent, not even to a server that an earlier debug upload left for the upload client, and the
// copy stays for a later pass.
TEST_F(UsageUploadWithoutTestServer, NoDebugUploadIsMade) {
  const std::wstring host = L"upload.kovo.test";
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, kOverrideKey, L"BGSERVER_URL", REG_SZ, host.c_str(),
                  static_cast<DWORD>((host.size() + 1) * sizeof(wchar_t)));
  const std::vector<std::string> lines = RunCycle();
  const std::string all = ::testing::PrintToString(lines);
  EXPECT_GE(Find(lines, "Copy DB to Upload folder success"), 0) << all;
  EXPECT_GE(Find(lines, "Upload result = 0, removeUploadDB = 0, shiftTime = 0"), 0) << all;
  EXPECT_TRUE(server->Requests().empty());
  EXPECT_EQ(Copies(machine).size(), 1u);
}

}  // namespace

namespace {

constexpr const char* kLiveDatabase =
    "C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\BrisvelSkarn_v1.5.db";
constexpr const char* kIdentity = "6F1C2B7E-4A0D-4E8B-9C52-3D7A91E0B4F6";

std::string LocalTimeText(int64_t when) {
  const time_t at = static_cast<time_t>(when);
  struct tm local {};
  localtime_r(&at, &local);
  char text[32] = {0};
  strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string CopyName(const std::string& time, const std::string& ending = "_1.5.db") {
  return "BrisvelSkarn-" + time + "_" + kIdentity + ending;
}

// The upload pass takes the copies in name order, each on its own merits: a copy the cipher
// recognises and one that fails the check are removed unsent, a name of another form stays, the
// sound ones go out, and the answer for the last copy sent sets the next pass.
TEST_F(UsageUploadCall, EachCopyOfThePassIsJudgedAloneAndTheLastAnswerSetsTheNextPass) {
  // Nothing to pack this time: the pass meets only the copies laid out here.
  machine.HostBoth({"--start", "--init", "--uninit"});
  const time_t today = static_cast<time_t>(Now());
  struct tm local {};
  localtime_r(&today, &local);
  SetDword(kDatabaseKey, L"Update_Year", local.tm_year + 1900);
  SetDword(kDatabaseKey, L"Update_Month", local.tm_mon + 1);
  SetDword(kDatabaseKey, L"Update_Day", local.tm_mday);
  SetDword(kDatabaseKey, L"Update_Hour", local.tm_hour);

  const std::string folder = machine.HostPath(kUploadFolder);
  std::filesystem::create_directories(folder);
  const auto copyWithRowAt = [&](const std::string& name, int64_t when) {
    const std::string path = folder + "/" + name;
    std::filesystem::copy_file(machine.HostPath(kLiveDatabase), path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string insert =
        "INSERT INTO UserBehavior (datetime, freq) VALUES ('" + LocalTimeText(when) + "', 79)";
    EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  const std::string sealedName = CopyName("2000-01-01-00-00-01");
  const std::string staleName = CopyName("2000-01-01-00-00-02");
  const std::string firstName = CopyName("2000-01-01-00-00-03");
  const std::string textName = CopyName("2000-01-01-00-00-04", "_1.5.txt");
  const std::string secondName = CopyName("2000-01-01-00-00-05");
  const std::string sealedAfterName = CopyName("2000-01-01-00-00-06");
  copyWithRowAt(firstName, Now());
  copyWithRowAt(secondName, Now());
  copyWithRowAt(staleName, Now() - 100 * 86400);
  std::string key;
  ASSERT_TRUE(aescrypt::LoadOrCreateKey(machine.root(), &key));
  for (const std::string& name : {sealedName, sealedAfterName})
    ASSERT_TRUE(aescrypt::EncryptFile(key, folder + "/" + firstName, folder + "/" + name));
  std::ofstream(folder + "/" + textName) << "not a database";

  const struct {
    std::string name;
    const char* verdict;
  } names[] = {
      {CopyName("2024-03-05-07-08-09", "_1.6.db"), "is illegal, reason: ver = 1.6 != 1.5"},
      {"Other-2024-03-05-07-08-09_" + std::string(kIdentity) + "_1.5.db",
       "is illegal, reason: substr2[0] != \"BrisvelSkarn\""},
      {CopyName("2024-03-05-07-08"), "is illegal, reason: substr2.size != 7"},
      {"BrisvelSkarn-2024-03-05-07-08-09__1.5.db",
       "is illegal, reason: file name substr1.size != 3"},
  };
  for (const auto& illegal : names)
    std::ofstream(folder + "/" + illegal.name) << "kept";

  uploadserver::Fault full;
  full.kind = uploadserver::FaultKind::kStatus;
  full.pathPart = "upload";
  full.text = "3";
  full.after = 1;
  server->Inject(full);
  const std::vector<std::string> lines = RunCycle();
  const std::string all = ::testing::PrintToString(lines);

  for (const auto& illegal : names) {
    EXPECT_GE(Find(lines, "[CheckScheme] File " + illegal.name + " " + illegal.verdict), 0)
        << illegal.name << all;
    EXPECT_GE(Find(lines, "[UploadDB_V2] Check db name failed, file name = " + illegal.name), 0);
  }
  EXPECT_GE(Find(lines, "[CheckScheme] File " + textName + " is legal"), 0) << all;
  for (const std::string& name : {sealedName, sealedAfterName})
    EXPECT_GE(Find(lines,
                   "Check valid Decrypt for uploadFilePath C:\\ProgramData\\KOVO\\BRISVEL "
                   "SKARN Service\\Upload\\" +
                       name + ": true"),
              0)
        << name;
  for (const std::string& name : {staleName, textName})
    EXPECT_GE(Find(lines, "Check db data failed, remove this db, db name = " + name), 0) << name;
  const int first = Find(lines, "Upload result = 102, removeUploadDB = 1, shiftTime = 345600");
  ASSERT_GE(first, 0) << all;
  EXPECT_GT(Find(lines, "Upload result = 111, removeUploadDB = 0, shiftTime = 86400", first), first)
      << all;
  EXPECT_GE(Find(lines, "next upload time"), 0);

  std::vector<std::string> expected{secondName};
  for (const auto& illegal : names)
    expected.push_back(illegal.name);
  std::vector<std::string> kept = Copies(machine);
  std::sort(kept.begin(), kept.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected) << "the sealed, stale, text and delivered copies are gone";
  EXPECT_EQ(server->Requests().size(), 2u);
  // The sealed copy after the refused one changes nothing: the next pass is a day away.
  EXPECT_NEAR(static_cast<double>(Dword(kDatabaseKey, L"Upload_Timer")),
              static_cast<double>(Now() + 86400), 120.0);
}

}  // namespace
