// The plug-in's life cycle on an installed machine, through the host program: both instances
// start with their helpers, answer the user information, read the configuration, and stop; a
// missing or broken helper stops Start cleanly.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "usage_machine.h"
#include "win32.h"

using usagetest::Find;
using usagetest::FirstColumn;
using usagetest::Matching;
using usagetest::UsageMachine;

namespace {

namespace fs = std::filesystem;

const std::string kHelpers = std::string(usagetest::kLite) + "\\UsageInsightPlugin\\";
const std::string kConfigFolder = "C:\\ProgramData\\KOVO\\BRISVEL SKARN Config\\UsageInsight";
const std::string kUpload = "C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\Upload";

const std::string kServiceFolder = "C:\\ProgramData\\KOVO\\BRISVEL SKARN Service";
const std::string kDatabase = kServiceFolder + "\\BrisvelSkarn_v1.5.db";
constexpr const wchar_t* kSchemeKey = L"Software\\KOVO\\BRISVEL SKARN Service\\Scheme";

std::wstring StoredScheme() {
  wchar_t text[64] = {0};
  DWORD size = sizeof(text) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kSchemeKey, L"Version", RRF_RT_REG_SZ, nullptr, text,
                   &size) != ERROR_SUCCESS)
    return L"(none)";
  return text;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

TEST(UsageLifeCycle, BothInstancesStartReadTheirStateAndStopTheirWorkers) {
  UsageMachine machine;
  const std::vector<std::string> lines =
      machine.HostBoth({"--start", "--init", "--to", "UsageInsightPlugin@user", "--send",
                        "Cmd=s:GetUserInfo", "--uninit"});
  EXPECT_EQ(Matching(lines, "[InitialMutex] Success create Mutex").size(), 2u)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(Matching(lines,
                     "VX UWP Info: isInstalled:True, Version:1.2.3, PPRead:True, "
                     "PPAgreed:False")
                .size(),
            2u);
  EXPECT_EQ(Matching(lines, "[CheckFileValid] validDecrypt for jsonFilePath").size(), 2u);
  EXPECT_EQ(Matching(lines, "config.set: true").size(), 2u);
  EXPECT_EQ(Matching(lines, "[Join] m_version = cfg-7").size(), 2u);
  EXPECT_EQ(Matching(lines, "[Join] m_Filter_LimitUpdateDay = 3").size(), 2u);
  EXPECT_EQ(Matching(lines, "[Join] m_Filter_Freq = '79',81").size(), 2u);
  EXPECT_EQ(Matching(lines, "[Initialize] Check SystemFamilyName/ModelName for rawinput").size(),
            1u);

  const int reply = Find(lines, "[DoGetUserInfo] End");
  ASSERT_GE(reply, 0);
  EXPECT_GE(Find(lines, "Geo = CN"), 0);
  const int answer = Find(lines, "result=0x00000000", reply);
  ASSERT_GE(answer, 0);
  std::string text;
  for (size_t i = answer; i < lines.size() && i < static_cast<size_t>(answer) + 6; ++i)
    text += lines[i] + "\n";
  EXPECT_NE(text.find("CN"), std::string::npos) << text;
  EXPECT_NE(text.find("en-US"), std::string::npos) << text;

  // Nothing decrypted stays behind, and only the service instance ran its worker.
  for (const fs::directory_entry& entry : fs::directory_iterator(machine.HostPath(kConfigFolder)))
    EXPECT_EQ(entry.path().filename(), "config.set");
  const std::string toolkit = ReadAll(machine.root() + "/recorders/BrisvelSkarn.Toolkit.jsonl");
  EXPECT_NE(toolkit.find("UsageInsight - AutoUpdate"), std::string::npos);
  EXPECT_EQ(toolkit.find("UsageInsight - AutoUpdate"), toolkit.rfind("UsageInsight - AutoUpdate"));
  // Each Start that misses an UploadServer key makes one: two starts, two keys, then none.
  const auto keyCalls = [&] {
    const std::string text = ReadAll(machine.root() + "/recorders/BrisvelSkarn.Toolkit.jsonl");
    size_t count = 0;
    for (size_t at = text.find("UpdateRegistryUploadServer"); at != std::string::npos;
         at = text.find("UpdateRegistryUploadServer", at + 1))
      ++count;
    return count;
  };
  EXPECT_EQ(keyCalls(), 2u);
  machine.HostBoth({"--start", "--uninit"});
  EXPECT_EQ(keyCalls(), 2u);
}

TEST(UsageLifeCycle, AMissingOrBrokenHelperStopsStartWithNothingStarted) {
  struct Case {
    const char* name;
    std::string file;
    bool tamper;
    std::string expected;
  };
  const Case cases[] = {
      {"SQL helper missing", kHelpers + "KvSQLHelper.dll", false,
       "log 3 Can not find " + kHelpers + "KvSQLHelper.dll"},
      {"encryption signature broken", std::string(usagetest::kLite) + "\\ReRavuvorUdurer.dll", true,
       "log 1 " + std::string(usagetest::kLite) + "\\ReRavuvorUdurer.dll - Digital signature lost"},
      {"behaviour-event library missing", kHelpers + "KovoBusinessIntelligenceCPPLib.dll", false,
       "Can not find " + kHelpers + "KovoBusinessIntelligenceCPPLib.dll"},
  };
  for (const Case& c : cases) {
    UsageMachine machine;
    const std::string path = machine.HostPath(c.file);
    if (c.tamper) {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(64);
      file.put('\x5A');
    } else {
      fs::remove(path);
    }
    const std::vector<std::string> lines = machine.Host(
        {"--load", std::string(usagetest::kPlugin) + "@service", "--start", "--init", "--uninit"});
    const std::string all = ::testing::PrintToString(lines);
    EXPECT_GE(Find(lines, c.expected), 0) << c.name << all;
    EXPECT_GE(Find(lines, "start UsageInsightPlugin@service result=0x80004005"), 0)
        << c.name << all;
    EXPECT_EQ(Find(lines, "[InitialMutex]"), -1) << c.name;
    EXPECT_EQ(Find(lines, "[CheckFileValid]"), -1) << c.name;
    EXPECT_GE(Find(lines, "[Initialize] Function failed! Reason: dll or function pointer invalid."),
              0)
        << c.name;
    EXPECT_GE(Find(lines, "uninitialize UsageInsightPlugin@service result=0x00000000"), 0)
        << c.name << all;
    EXPECT_FALSE(fs::exists(machine.root() + "/recorders/BrisvelSkarn.Toolkit.jsonl")) << c.name;
  }
}

TEST(UsageLifeCycle, AnUploadFolderThatIsNotTheServicesOwnIsMadeAgainWithoutFollowingLinks) {
  UsageMachine machine;
  const std::string upload = machine.HostPath(kUpload);
  const std::string elsewhere = machine.root() + "/elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere + "/keep.txt") << "not the service's";
  fs::create_directories(fs::path(upload).parent_path());
  fs::create_directory_symlink(elsewhere, upload);

  machine.HostBoth({"--start", "--uninit"});
  EXPECT_TRUE(fs::exists(elsewhere + "/keep.txt")) << "a link is removed, never followed";
  ASSERT_TRUE(fs::is_directory(fs::symlink_status(upload)));
  struct stat status {};
  ASSERT_EQ(stat(upload.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0007, 0u) << "Everyone has no access";

  // A plain file in its place is replaced as well; a folder of its own stays with its content.
  fs::remove_all(upload);
  std::ofstream(upload) << "planted";
  machine.HostBoth({"--start", "--uninit"});
  ASSERT_TRUE(fs::is_directory(upload));
  std::ofstream(upload + "/BrisvelSkarn-x.db") << "copy";
  chmod(upload.c_str(), 0777);
  machine.HostBoth({"--start", "--uninit"});
  EXPECT_TRUE(fs::exists(upload + "/BrisvelSkarn-x.db"));
  ASSERT_EQ(stat(upload.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0007, 0u);
}

TEST(UsageLifeCycle, AnUploadFolderOfAnotherAccountIsMadeAgainEmpty) {
  UsageMachine machine;
  const std::string upload = machine.HostPath(kUpload);
  fs::create_directories(upload);
  std::ofstream(upload + "/BrisvelSkarn-planted_X_1.5.db") << "planted";
  if (chown(upload.c_str(), 54321, 54321) != 0)
    GTEST_SKIP() << "only an account that may give files away can show another owner";
  machine.HostBoth({"--start", "--uninit"});
  ASSERT_TRUE(fs::is_directory(upload));
  EXPECT_FALSE(fs::exists(upload + "/BrisvelSkarn-planted_X_1.5.db"));
  struct stat status {};
  ASSERT_EQ(stat(upload.c_str(), &status), 0);
  EXPECT_NE(status.st_uid, 54321u);
  EXPECT_EQ(status.st_mode & 0077, 0u) << "only SYSTEM and the Administrators";
}

TEST(UsageLifeCycle, ALeftOverConfigJsonIsNeverRead) {
  nlohmann::json description = usagetest::BaseDescription();
  description.erase("usageConfig");
  UsageMachine machine(description);
  const std::string folder = machine.HostPath(kConfigFolder);
  fs::create_directories(folder);
  std::ofstream(folder + "/config.json") << "{\"limitUpdateDay\": 99}\n";
  const std::vector<std::string> lines =
      machine.Host({"--load", std::string(usagetest::kPlugin) + "@service", "--start", "--uninit"});
  EXPECT_GE(Find(lines, "config.set: false"), 0);
  EXPECT_GE(Find(lines, "[Join] m_Filter_LimitUpdateDay = 0"), 0)
      << ::testing::PrintToString(lines);
  EXPECT_FALSE(fs::exists(folder + "/config.json"));
}

TEST(UsageLifeCycle, ThePrivacyFlagFollowsServiceMessagesAndUninstallReportsEachStep) {
  UsageMachine machine;
  const std::string row =
      "Cmd=s:InsertData TableName=s:UserBehavior Count=i:2 Columns.0.Name=s:freq "
      "Columns.0.Value=s:79 Columns.1.Name=s:generic1 Columns.1.Value=s:\"'x'\"";
  const std::vector<std::string> lines =
      machine.Host({"--load", std::string(usagetest::kPlugin) + "@service", "--start", "--init",
                    "--service-message", "4098", "5", "PPRead=b:0 PPAgreed=b:1 Version=s:9.9",
                    "--send", row, "--service-message", "4098", "4", "PPRead=b:1 Version=s:9.9",
                    "--send", row, "--uninit", "--on-uninstall"});
  const std::string all = ::testing::PrintToString(lines);
  EXPECT_GE(Find(lines, "UWPInfoEvent::PrivacyPolicyStatusChanged: isAgree:true"), 0) << all;
  EXPECT_GE(Find(lines, "UWPInfoEvent::PrivacyPolicyRead, do BI_Init"), 0);
  std::vector<std::string> stored;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("result=", 0) == 0)
      stored.push_back(i + 2 < lines.size() &&
                               lines[i + 2].find("CommandResult:  1") != std::string::npos
                           ? "stored"
                           : "not stored");
  EXPECT_EQ(stored, (std::vector<std::string>{"not stored", "stored"}));
  for (const char* text :
       {"Delete package omaha id, result:Success", "Delete config omaha id, result:Success",
        "Delete peripheral config omaha id, result:Success",
        "Delete InputRecord.ini, result:Failed"})
    EXPECT_GE(Find(lines, text), 0) << text << all;
}

// The tables as the upload client's export reads them back: names, order and type words.
TEST(UsageDatabase, TheCreatedTablesHaveTheColumnsAndTypeWordsTheExportReads) {
  const struct {
    const char* table;
    const char* columns;
  } tables[] = {
      {"SysInfo",
       "datetime Datetime,guid Text,model_name Text,freq integer,smart_health text,"
       "CPU_Utilization integer,CPU_Frequency integer,GPU_Utilization integer,GPU_Frequency "
       "integer,GPU_temperature integer,GPU_Powersaving_status integer,app_version text,"
       "VXservice_version text,QLservice_version text,Omaha_version text,Data_Units_Written "
       "integer,app_state text,theme_type text,brand text,\"73pn\" text,vx_service_status text,"
       "os_activated text"},
      {"UserBehavior",
       "datetime Datetime,guid Text,model_name Text,freq integer,Ventrix_Mode text,usb_port_id "
       "integer,pid text,vid text,edid text,mode text,App_ID text,GamesPlanet integer,"
       "BRISVEL_SKARN_Launch text,GamesPlanet_Purchase text,click_event text,login_status text,"
       "app_launched_key text,lockrune text,session text,generic1 text,generic2 text,pp_status "
       "text"},
      {"Pnel_SysInfo",
       "datetime Datetime,guid Text,model_name Text,manufacturer text,freq integer,app_version "
       "text,vxservice_version text,qlservice_version text,omaha_version text,cpu_manufacturer "
       "text,cpu_model_name text,dram_size integer,dram_manufacturer text,dram_frequency text,"
       "storage_capacity integer,storage_interface text,nic_model_name text,vga_manufacturer "
       "text,vga_model_name text,vga_memory_size integer,usb_devices_manufacturer text,"
       "usb_devices_model_name text,usb_devices_ppid text,generic1 text,generic2 text"},
      {"GameLibrary",
       "datetime Datetime,guid_generic Text,model_name Text,freq integer,brand text,\"73pn\" text,"
       "generic_header text,generic1 text,generic2 text,generic3 text,generic4 text,generic5 "
       "text,generic6 text,generic7 text,generic8 text,generic9 text,generic10 text"},
      {"Peripheral",
       "datetime Datetime,host_guid Text,freq integer,Host_Vendor text,Host_ModelName text,"
       "Peripherals_VID text,Peripherals_PID text,Category text,VX_Ver text,Software_Version "
       "text,generic1 text,generic2 text,generic3 text,generic4 text"},
  };
  UsageMachine machine;
  machine.HostBoth({"--start", "--uninit"});
  const std::string path = machine.HostPath(kDatabase);
  for (const auto& t : tables) {
    // The statement as stored: SQLite's column list would show its own spelling of type words.
    const std::vector<std::string> sql = FirstColumn(
        path, std::string("SELECT sql FROM sqlite_master WHERE name = '") + t.table + "'");
    ASSERT_EQ(sql.size(), 1u) << t.table;
    const size_t open = sql[0].find('(');
    const size_t close = sql[0].rfind(')');
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos && open < close);
    std::string joined;
    for (char c : sql[0].substr(open + 1, close - open - 1))
      if (c != ' ' || joined.empty() || joined.back() != ',')
        joined += c;
    EXPECT_EQ(joined, t.columns) << t.table;
  }
  EXPECT_EQ(FirstColumn(path, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
            (std::vector<std::string>{"5"}));
}

// Start records the scheme, says what it found, removes the database files of older names and an
// empty one, and keeps the live database: the record is brought up to date before it is compared.
TEST(UsageDatabase, StartRecordsTheSchemeAndRemovesOlderFiles) {
  const struct {
    const char* name;
    const wchar_t* stored;  // nullptr: no scheme record
    bool emptyFile;
    const char* line;  // the record's line; nullptr: none
    bool rowKept;
  } cases[] = {
      {"an older scheme", L"1.4", false,
       "[UpdateDBVersion] DB scheme version (v1.4 != v1.5) is mismatch", true},
      {"the same scheme", L"1.5", false,
       "[UpdateDBVersion] DB scheme version (v1.5 == v1.5) is match", true},
      {"no record", nullptr, false, nullptr, true},
      {"an empty file", L"1.5", true, "is match", false},
  };
  const std::vector<std::string> older = {"BrisvelSkarn.db", "BrisvelSkarn_v1.0.db",
                                          "BrisvelSkarn_v1.4.db"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsageMachine machine;
    setenv("KOVO_MACHINE", machine.root().c_str(), 1);
    machine.HostBoth({"--start", "--uninit"});
    const std::string live = machine.HostPath(kDatabase);
    if (c.emptyFile) {
      std::ofstream(live, std::ios::trunc).close();
    } else {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(live.c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "INSERT INTO UserBehavior (freq) VALUES (79)", nullptr, nullptr,
                             nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    }
    for (const std::string& name : older)
      std::ofstream(machine.HostPath(kServiceFolder + "\\" + name)) << "older";
    std::ofstream(machine.HostPath(kServiceFolder + "\\BrisvelSkarn_v1.6.db")) << "newer";
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSchemeKey);
    if (c.stored != nullptr)
      RegSetKeyValueW(HKEY_LOCAL_MACHINE, kSchemeKey, L"Version", REG_SZ, c.stored,
                      static_cast<DWORD>((wcslen(c.stored) + 1) * sizeof(wchar_t)));

    const std::vector<std::string> lines = machine.Host(
        {"--load", std::string(usagetest::kPlugin) + "@service", "--start", "--uninit"});
    const std::string all = ::testing::PrintToString(lines);
    const int in = Find(lines, "[UpdateDBVersion] Update DB Version IN");
    const int out = Find(lines, "[UpdateDBVersion] Update DB Version OUT", in);
    ASSERT_GE(in, 0) << all;
    EXPECT_GT(out, in);
    if (c.line != nullptr) {
      EXPECT_GT(Find(lines, c.line, in), in) << all;
      EXPECT_LT(Find(lines, c.line, in), out);
    } else {
      EXPECT_EQ(Find(lines, "[UpdateDBVersion] DB scheme version"), -1) << all;
    }
    EXPECT_EQ(StoredScheme(), L"1.5");
    for (const std::string& name : older)
      EXPECT_FALSE(fs::exists(machine.HostPath(kServiceFolder + "\\" + name))) << name;
    EXPECT_TRUE(fs::exists(machine.HostPath(kServiceFolder + "\\BrisvelSkarn_v1.6.db")));
    EXPECT_EQ(FirstColumn(live, "SELECT count(*) FROM UserBehavior"),
              (std::vector<std::string>{c.rowKept ? "1" : "0"}))
        << "an empty file is made again with its tables";
  }
}
