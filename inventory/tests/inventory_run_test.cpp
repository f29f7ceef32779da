// Collection runs as the host starts them: each run is one zhfhost process on the same machine, so
// what a run leaves (HWInfo.ini, the registry flag) is what the next one finds.
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "installed_machine.h"
#include "refusing_port.h"
#include "run_program.h"
#include "win32.h"
#include "zhfhost/host.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kUsageStore[] = "{65565C62-0C9E-4B2F-A811-CBCC729CA1CA}@service";
constexpr char kPlugin[] =
    "C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\HwInventoryPlugin\\HwInventoryPlugin.dll"
    "@service";
constexpr char kFirstRunWait[] = "[HWInfo] Write New HWInfo.ini";
constexpr char kChangeWait[] = "[HWInfo] Update New Devices Info";
constexpr char kFolder[] = "drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service";
constexpr wchar_t kIniPath[] =
    L"C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\HwInventoryPlugin\\HWInfo.ini";

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The local device service program on a free loopback port of the machine: it writes its port
// into the registry, says so on its first line, and stops when its input closes.
class DeviceServiceProcess {
 public:
  DeviceServiceProcess(const std::string& root, std::vector<std::string> switches)
      : program_(Words(root, std::move(switches))), firstLine_(program_.ReadLine()) {}
  void Stop() { program_.Stop(); }
  const std::string& firstLine() const { return firstLine_; }

 private:
  static std::vector<std::string> Words(const std::string& root,
                                        std::vector<std::string> switches) {
    std::vector<std::string> words = {DEVICE_SERVICE_PROGRAM, "--machine", root};
    words.insert(words.end(), switches.begin(), switches.end());
    return words;
  }

  plat::testing::StartedProgram program_;
  std::string firstLine_;
};

class InventoryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(KOVO_SOURCE_DIR "/machines/demo/machine.json");
    description_ = nlohmann::json::parse(in);
    machine_.reset();
    plat::testing::MachineLayout layout;
    layout.description = plat::testing::SourceDescription("demo");
    layout.filesFolder = plat::testing::SourceDescriptionFiles("demo");
    machine_ = std::make_unique<plat::testing::InstalledMachine>(layout);
    root_ = machine_->root();
  }

  // One connection of the front end with the usage plug-in itself storing the rows.
  std::string ConnectWithUsagePlugin(const char* waitLine = nullptr) {
    const std::string usage =
        "C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\UsageInsightPlugin\\"
        "UsageInsightPlugin.dll@service";
    return RunConnection({"--load", usage}, waitLine);
  }

  // The rows of Pnel_SysInfo, one text per row: "freq|vga_model_name|typeof(cpu_model_name)".
  std::vector<std::string> StoredRows() const {
    return Select(
        "SELECT freq, ifnull(vga_model_name, '-'), typeof(cpu_model_name) FROM Pnel_SysInfo "
        "WHERE freq = 39 ORDER BY rowid");
  }

  // Every row of a query on the telemetry database, its columns joined by "|" (NULL as "-").
  std::vector<std::string> Select(const char* sql) const {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    const std::string path =
        root_ + "/drive_c/ProgramData/KOVO/BRISVEL SKARN Service/BrisvelSkarn_v1.5.db";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          const unsigned char* text = sqlite3_column_text(statement, i);
          row += std::string(i ? "|" : "") +
                 (text ? reinterpret_cast<const char*>(text) : std::string("-"));
        }
        rows.push_back(row);
      }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  }

  // One connection of the front end, the usage plug-in's identity answered by a stub that
  // stores every row or none.
  std::string Connect(bool stored, const char* waitLine = nullptr,
                      const char* lastLine = "[BootStatistic]",
                      const std::vector<std::string>& before = {}) {
    return RunConnection(UsageStub(stored), waitLine, lastLine, before);
  }

  static std::vector<std::string> UsageStub(bool stored) {
    return {"--stub", kUsageStore, "0", stored ? "CommandResult=b:1" : "CommandResult=b:0"};
  }

  // The host with the plug-in loaded, running `actions` as they are.
  std::string RunHost(const std::vector<std::string>& usageStore,
                      const std::vector<std::string>& actions) {
    std::vector<std::string> words = {root_ + "/" + kFolder + "/zhfhost", "--machine", root_};
    words.insert(words.end(), usageStore.begin(), usageStore.end());
    words.insert(words.end(), {"--load", kPlugin});
    words.insert(words.end(), actions.begin(), actions.end());
    const plat::testing::ProgramRun run = plat::testing::RunProgram(words, OffTheMachine());
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    return run.output;
  }

  // The run's lines, up to its last fact row's line (or `lastLine`). A run that sends an inventory
  // row waits 3000 ms before it; after `waitLine`, the line printed just before that wait, the
  // machine clock moves past it (should the move come first, the wait simply takes its real time).
  std::string RunConnection(const std::vector<std::string>& usageStore, const char* waitLine,
                            const char* lastLine = "[BootStatistic]",
                            const std::vector<std::string>& before = {}) {
    std::vector<std::string> actions = before;
    actions.insert(actions.end(), {"--init", "--start", "--connect"});
    if (waitLine != nullptr)
      actions.insert(actions.end(), {"--wait-for", waitLine, "60000", "--advance", "5s"});
    actions.insert(actions.end(),
                   {"--wait-for", lastLine, "60000", "--disconnect", "--stop", "--uninit"});
    return RunHost(usageStore, actions);
  }

  // The host program is told its machine on its command line, never by the environment.
  static plat::testing::RunOptions OffTheMachine() {
    plat::testing::RunOptions options;
    options.unset = {"KOVO_MACHINE"};
    return options;
  }
  // A value of HWInfo.ini as the plug-in reads it; empty when missing.
  std::string IniValue(const wchar_t* section, const wchar_t* key) const {
    setenv("KOVO_MACHINE", root_.c_str(), 1);
    wchar_t value[512] = {};
    GetPrivateProfileStringW(section, key, L"", value, 512, kIniPath);
    unsetenv("KOVO_MACHINE");
    std::string text;
    for (const wchar_t* c = value; *c != 0; ++c)
      text += static_cast<char>(*c);
    return text;
  }

  // The `ahwp` flag: its value, or -1 when it is not set.
  long InventoryFlag() const {
    setenv("KOVO_MACHINE", root_.c_str(), 1);
    DWORD flag = 0, size = sizeof(flag);
    const LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\QYVLiveServicePackage", L"ahwp",
                     RRF_RT_REG_DWORD, nullptr, &flag, &size);
    unsetenv("KOVO_MACHINE");
    return status == ERROR_SUCCESS ? static_cast<long>(flag) : -1;
  }

  // The firmware's BIOS-recovery count that the next run reads.
  void SetRecoveryCount(int count) {
    description_["wmi"]["ROOT\\WMI"]["$firmware"]["KovoBackupWmi"]["blocks"][3]["words"][16] =
        count;
    std::ofstream(root_ + "/machine.json") << description_.dump(2);
  }

  void RenameGraphicsAdapter(const std::string& name) {
    description_["wmi"]["ROOT\\CIMV2"]["Win32_VideoController"][0]["Name"] = name;
    std::ofstream(root_ + "/machine.json") << description_.dump(2);
  }

  // Every line of the plug-in's own log files so far.
  std::string PluginFileLog() const {
    std::string lines;
    const fs::path folder =
        root_ + "/drive_c/ProgramData/KOVO/BRISVEL SKARN Diagnosis/HwInventory_plugin";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (entry.path().extension() != ".log")
        continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      lines += bytes.str();
    }
    return lines;
  }

  std::string Ini() const {
    std::ifstream in(root_ + "/" + kFolder + "/HwInventoryPlugin/HWInfo.ini", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // Points the registry's HTTPPort at a loopback port that refuses every connection, held until
  // the test ends.
  void PointAtARefusingPort() {
    refusing_.emplace();
    const std::wstring port = std::to_wstring(refusing_->port());
    setenv("KOVO_MACHINE", root_.c_str(), 1);
    EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\KOVO\\BrisvelDevice",
                              L"HTTPPort", REG_SZ, port.c_str(),
                              static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    unsetenv("KOVO_MACHINE");
  }

  nlohmann::json description_;
  std::unique_ptr<plat::testing::InstalledMachine> machine_;
  std::string root_;
  std::optional<plat::testing::RefusingPort> refusing_;

  void TearDown() override {
    refusing_.reset();
    machine_.reset();
  }
};

// The Count lines of the rows that reached the usage plug-in's stub (each row prints twice: as
// the request and as the stub's copy).
size_t Rows(const std::string& output, int count) {
  return Occurrences(output,
                     "stub {65565C62-0C9E-4B2F-A811-CBCC729CA1CA}@2 <- "
                     "HwInventoryPlugin@service cmd=InsertData") == 0
             ? 0
             : Occurrences(output, "Count:  " + std::to_string(count) + ",") / 2;
}

TEST_F(InventoryRunTest, SendsTheInventoryOnceThenOnlyWhatChangedAndResendsARefusedChange) {
  // A probe missing from the install folder fails the signer check; its column is empty.
  fs::remove(root_ + "/" + kFolder + "/HwInventoryPlugin/GpuVendorProbe.dll");
  // No device service answers.
  PointAtARefusingPort();
  std::string first = Connect(true, kFirstRunWait);
  EXPECT_EQ(Rows(first, 17), 1u) << first;
  EXPECT_THAT(first, HasSubstr("IsKOVOSignature = 0 ,Dll Path = C:\\Program Files\\KOVO\\BRISVEL "
                               "SKARN Lite Service\\HwInventoryPlugin\\GpuVendorProbe.dll"));
  EXPECT_THAT(first, HasSubstr("[HWInfo] GetVGAManufacturer: ''"));
  // A probe loaded from its checked file still finds the libraries beside it: the USB probe
  // reads the machine's own devices through the libusb installed with it.
  EXPECT_THAT(first, HasSubstr("[HWInfo] GetUSBPIDVID: "
                               "'PID_C52B/VID_046D;PID_A0F8/VID_04D9;PID_5001/VID_1A2C'"));
  // The memory fact and the firmware's two boot facts; without the device service no disk fact.
  EXPECT_EQ(Rows(first, 19), 3u);
  EXPECT_THAT(first, HasSubstr("[DiskInfo] No information"));
  EXPECT_THAT(first, HasSubstr("Value:      'NVIDIA GeForce RTX 4070,Intel(R) UHD Graphics 770'"));
  EXPECT_THAT(first, HasSubstr("[HWInfo] InsertData Result: OK"));
  const std::string ini = Ini();
  ASSERT_GE(ini.size(), 2u);
  EXPECT_EQ(ini.substr(0, 2), "\xFF\xFE");
  setenv("KOVO_MACHINE", root_.c_str(), 1);
  DWORD flag = 0, size = sizeof(flag);
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\QYVLiveServicePackage", L"ahwp",
                         RRF_RT_REG_DWORD, nullptr, &flag, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(flag, 1u);
  unsetenv("KOVO_MACHINE");

  std::string unchanged = Connect(true);
  EXPECT_THAT(unchanged, HasSubstr("[HWInfo] No New Devices"));
  EXPECT_EQ(Rows(unchanged, 17), 0u);

  // A new adapter name whose row the usage plug-in refuses: sent again on the next connection.
  RenameGraphicsAdapter("Kovo Graphics 9000");
  std::string refused = Connect(false, kChangeWait);
  EXPECT_EQ(Rows(refused, 17), 1u);
  EXPECT_THAT(refused, HasSubstr("[HWInfo] InsertData Result: Fail"));
  std::string again = Connect(true, kChangeWait);
  ASSERT_EQ(Rows(again, 17), 1u) << again;
  EXPECT_THAT(again, HasSubstr("Value:      'Kovo Graphics 9000,Intel(R) UHD Graphics 770'"));
  EXPECT_THAT(again, HasSubstr("Name:      cpu_model_name,\n      Value:      NULL,"));
  EXPECT_THAT(again, HasSubstr("Name:      freq,\n      Value:      '39',"));
  EXPECT_THAT(again, HasSubstr("[HWInfo] InsertData Result: OK"));
  std::string settled = Connect(true);
  EXPECT_EQ(Rows(settled, 17), 0u);
  EXPECT_THAT(settled, HasSubstr("[HWInfo] No New Devices"));
}

// The usage plug-in stores the rows: the inventory once, nothing when nothing changed, then one
// row with only the changed adapter name.
TEST_F(InventoryRunTest, TheRowsReachTheTelemetryDatabase) {
  std::string first = ConnectWithUsagePlugin(kFirstRunWait);
  EXPECT_THAT(first, HasSubstr("[HWInfo] InsertData Result: OK")) << first;
  EXPECT_EQ(StoredRows(),
            std::vector<std::string>{"39|NVIDIA GeForce RTX 4070,Intel(R) UHD Graphics 770|text"});
  EXPECT_THAT(ConnectWithUsagePlugin(), HasSubstr("[HWInfo] No New Devices"));
  EXPECT_EQ(StoredRows().size(), 1u);
  RenameGraphicsAdapter("Kovo Graphics 9000");
  ConnectWithUsagePlugin(kChangeWait);
  EXPECT_EQ(StoredRows(),
            (std::vector<std::string>{"39|NVIDIA GeForce RTX 4070,Intel(R) UHD Graphics 770|text",
                                      "39|Kovo Graphics 9000,Intel(R) UHD Graphics 770|null"}));
}

// The inventory and its four fact rows as the usage plug-in stores them, with the disk fact from
// the local device service; a second run stores nothing more.
TEST_F(InventoryRunTest, TheFactRowsReachTheDatabaseOnce) {
  for (int i = 0; i < 2; ++i)
    description_["wmi"]["ROOT\\CIMV2"]["Win32_PhysicalMemory"][i]["Manufacturer"] = "Mak'er";
  std::ofstream(root_ + "/machine.json") << description_.dump(2);
  DeviceServiceProcess service(root_, {});
  ASSERT_THAT(service.firstLine(), HasSubstr("listening 127.0.0.1:"));

  const std::string first = ConnectWithUsagePlugin(kFirstRunWait);
  const char* const kRows =
      "SELECT freq, typeof(freq), model_name, dram_manufacturer, storage_capacity, generic1, "
      "typeof(generic1) FROM Pnel_SysInfo ORDER BY rowid";
  const std::vector<std::string> expected = {
      "39|integer|KV-Z790 STRATA PRO|Mak'er,Mak'er,Micron Technology,Micron Technology|932 GB,1863 "
      "GB|-|null",
      "604|integer|KV-Z790 STRATA PRO|-|-|{\"DDR_type\":\"DDR5\",\"Dram_freq\":\"6000\","
      "\"Dram_separate_info\":[{\"manufacturer\":\"Mak'er\",\"size\":\"16\"},{\"manufacturer\":"
      "\"Mak'er\",\"size\":\"16\"},{\"manufacturer\":\"Micron Technology\",\"size\":\"16\"},{"
      "\"manufacturer\":\"Micron Technology\",\"size\":\"16\"}]}|text",
      "605|integer|KV-Z790 STRATA PRO|-|-|[{\"Storage_interface\":\"SSD\",\"Storage_capacity\":"
      "\"932\",\"Storage_bandwidth\":\"PCIe 4.0 x4\"}]|text",
      "610|integer|KV-Z790 STRATA PRO|-|-|{\"Boots\":\"Custom\",\"DBIOS_SecureBoot_OtherOS\":"
      "\"Other OS\"}|text",
      "611|integer|KV-Z790 STRATA PRO|-|-|{\"DualBBFallvane_Count\":\"8\"}|text",
  };
  EXPECT_EQ(Select(kRows), expected) << first;

  const std::string again = ConnectWithUsagePlugin();
  EXPECT_THAT(again, HasSubstr("[DiskInfo] No New Devices"));
  EXPECT_EQ(Select(kRows), expected) << again;
}

// Without the service's page there is no disk fact row; the other rows are sent as before.
TEST_F(InventoryRunTest, WithoutTheDeviceServiceNoDiskRowIsSent) {
  PointAtARefusingPort();
  const std::string first = ConnectWithUsagePlugin(kFirstRunWait);
  EXPECT_THAT(first, HasSubstr("[HWInfo] GetPnelDiskInfo: NULL"));
  EXPECT_THAT(first, HasSubstr("[DiskInfo] No information"));
  EXPECT_EQ(Select("SELECT freq FROM Pnel_SysInfo ORDER BY rowid"),
            (std::vector<std::string>{"39", "604", "610", "611"}));
  EXPECT_THAT(PluginFileLog(), HasSubstr("getDevicePageRequest, Error 12029 has occurred."));
}

// A page that is not the service's is refused and logged, whatever it holds.
TEST_F(InventoryRunTest, AnAnswerThatIsNoPageIsRefused) {
  struct Case {
    std::vector<std::string> switches;
    const char* logLine;
  };
  const std::vector<Case> cases = {
      {{"--reply", "{\"diskInfoData\":{\"profiles\":"},
       "The device service's reply is refused: not well-formed JSON"},
      {{"--reply",
        "{\"diskInfoData\":{\"profiles\":{\"ssd_count\":\"1\",\"drive\":{\"model\":["
        "\"Samsung SSD 990 PRO 1TB\"]}}}}"},
       "The device service's reply is refused: drive member model is not a text"},
      {{"--oversize", "1048577"}, "The reply is larger than 1048576 bytes, it is not used."},
      {{"--status", "503"}, "HTTP status 503, the reply is not used."},
  };
  bool firstRun = true;
  for (const Case& c : cases) {
    DeviceServiceProcess service(root_, c.switches);
    ASSERT_THAT(service.firstLine(), HasSubstr("listening 127.0.0.1:"));
    // Only the first run sends an inventory row, and waits before it.
    const std::string output = Connect(true, firstRun ? kFirstRunWait : nullptr);
    firstRun = false;
    EXPECT_THAT(output, HasSubstr("[HWInfo] GetPnelDiskInfo: NULL")) << c.logLine;
    EXPECT_THAT(PluginFileLog(), HasSubstr(c.logLine));
  }
}

// A line break in a probe's value would split its line of HWInfo.ini: stored as one line with
// blanks, the value reads back as sent, and the next connection sends no inventory row.
TEST_F(InventoryRunTest, AValueWithALineBreakIsStoredOnOneLine) {
  PointAtARefusingPort();
  RenameGraphicsAdapter("Kovo\r\nGraphics\nLast_Count=0");
  const std::string first = Connect(true, kFirstRunWait);
  EXPECT_EQ(Rows(first, 17), 1u) << first;
  const std::string ini = Ini();
  std::u16string text(ini.size() / 2, u'\0');
  std::memcpy(text.data(), ini.data(), text.size() * 2);
  EXPECT_NE(text.find(u"vga_model_name='Kovo  Graphics Last_Count=0,"), std::u16string::npos);
  const std::string second = Connect(true);
  EXPECT_EQ(Rows(second, 17), 0u) << second;
  EXPECT_THAT(second, HasSubstr("[HWInfo] No New Devices"));
}

// Without a board product or a device UUID a run ends before any probe, writes and sends nothing;
// a gaming UUID alone is enough.
TEST_F(InventoryRunTest, TheModelAndDeviceUuidGates) {
  struct Case {
    const char* name;
    std::vector<std::pair<const wchar_t*, const wchar_t*>> removed;  // key, value
    std::vector<std::pair<const wchar_t*, const wchar_t*>> added;    // key, value "G-1"
    const char* line;
    bool runs;
  };
  const wchar_t* bios = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
  const wchar_t* config = L"SOFTWARE\\KOVO\\Config";
  const wchar_t* gaming = L"SOFTWARE\\KOVO\\GamingConfig";
  const std::vector<Case> cases = {
      {"no board product",
       {{bios, L"BaseBoardProduct"}},
       {},
       "[HWInfo] Modelname null, don't insert database!",
       false},
      {"no UUID at all",
       {{config, L"RandomUUID"}, {gaming, L"GamingRandomUUID"}},
       {},
       "[HWInfo] RandomUUID get null && GamingRandomUUID get null, don't insert database!",
       false},
      {"a gaming UUID only",
       {{config, L"RandomUUID"}},
       {{gaming, L"GamingRandomUUID"}},
       "[HWInfo] GamingRandomUUID: G-1",
       true},
  };
  for (const Case& c : cases) {
    SetUp();  // a machine of its own for each case
    refusing_.reset();
    PointAtARefusingPort();
    setenv("KOVO_MACHINE", root_.c_str(), 1);
    for (const auto& [key, value] : c.removed) {
      HKEY opened = nullptr;
      ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &opened), ERROR_SUCCESS);
      EXPECT_EQ(RegDeleteValueW(opened, value), ERROR_SUCCESS) << c.name;
      RegCloseKey(opened);
    }
    for (const auto& [key, value] : c.added)
      RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, value, REG_SZ, L"G-1", sizeof(L"G-1"));
    unsetenv("KOVO_MACHINE");
    const std::string output =
        Connect(true, c.runs ? kFirstRunWait : nullptr, c.runs ? "[BootStatistic]" : c.line);
    EXPECT_THAT(output, HasSubstr(c.line)) << c.name;
    EXPECT_EQ(Rows(output, 17), c.runs ? 1u : 0u) << c.name;
    EXPECT_EQ(output.find("IsKOVOSignature") != std::string::npos, c.runs) << c.name;
    EXPECT_EQ(Ini().empty(), !c.runs) << c.name;
    // A gate ends the run at once: the line after each gate is the next step's first.
    if (!c.runs) {
      EXPECT_THAT(output, Not(HasSubstr("RandomUUID: "))) << c.name;
    }
  }
}

TEST_F(InventoryRunTest, TheUserSessionInstanceStartsNoRun) {
  const std::string host = root_ + "/" + kFolder + "/zhfhost";
  std::string user = std::string(kPlugin);
  user.replace(user.find("@service"), 8, "@user");
  const plat::testing::ProgramRun run = plat::testing::RunProgram(
      {host, "--machine", root_, "--load", user, "--init", "--connect", "--disconnect", "--send",
       "Cmd=s:Anything", "--uninstall", "--uninit"},
      OffTheMachine());
  const std::string& output = run.output;
  EXPECT_EQ(run.status, 0) << output;
  EXPECT_THAT(output, HasSubstr("[HWInfo] m_inUserSession : true."));
  EXPECT_THAT(output, Not(HasSubstr("BiosInfo_Product")));
  // It answers no command of its own, and an uninstall without the update-client key succeeds.
  EXPECT_THAT(output, HasSubstr("Error:  Unknown Command,"));
  EXPECT_THAT(output, HasSubstr("uninstall HwInventoryPlugin@user result=0x00000001"));
}

// The first accepted statistic row records the count that later texts are measured from; later
// runs with a new count record it as the latest and leave that base alone, whether the 60 days
// since the last row have passed or not.
TEST_F(InventoryRunTest, LaterRunsRecordTheLatestRecoveryCountAndKeepTheFirstOne) {
  PointAtARefusingPort();
  const std::string first = Connect(true, kFirstRunWait);
  ASSERT_THAT(first, HasSubstr("[BootStatistic] InsertData Result: OK")) << first;
  EXPECT_EQ(IniValue(L"BootStatistic", L"Last_Count"), "8");
  EXPECT_EQ(IniValue(L"BootStatistic", L"Temporary_Times"), "");
  struct Case {
    const char* name;
    int count;
    std::vector<std::string> before;  // host actions before the connection
    const char* text;                 // the statistic text of the run
    bool sent;
  };
  const std::vector<Case> cases = {
      {"inside the 60 days", 11, {}, "{\"DualBBFallvane_Count\":\"3\"}", false},
      {"after the 60 days", 13, {"--advance", "61d"}, "{\"DualBBFallvane_Count\":\"5\"}", true},
  };
  for (const Case& c : cases) {
    SetRecoveryCount(c.count);
    const std::string output = Connect(true, nullptr, "[BootStatistic]", c.before);
    EXPECT_THAT(output, HasSubstr(c.text)) << c.name;
    EXPECT_EQ(output.find("[BootStatistic] InsertData Result: OK") != std::string::npos, c.sent)
        << c.name << output;
    EXPECT_EQ(IniValue(L"BootStatistic", L"Temporary_Times"), std::to_string(c.count)) << c.name;
    EXPECT_EQ(IniValue(L"BootStatistic", L"Last_Count"), "8") << c.name;
  }
}

// A refused first inventory row leaves the flag unset and sends no fact: the next run is a first
// run again, into the same file (its byte-order mark and whatever else it holds kept).
TEST_F(InventoryRunTest, ARefusedFirstRunStaysAFirstRunInTheSameFile) {
  PointAtARefusingPort();
  const std::string refused = Connect(false, kFirstRunWait, "[HWInfo] InsertData Result: Fail");
  EXPECT_EQ(Rows(refused, 17), 1u) << refused;
  EXPECT_EQ(Rows(refused, 19), 0u);
  EXPECT_EQ(InventoryFlag(), -1);
  EXPECT_EQ(Ini().substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(IniValue(L"HWInfo", L"freq"), "39");
  setenv("KOVO_MACHINE", root_.c_str(), 1);
  WritePrivateProfileStringW(L"Kept", L"note", L"kept", kIniPath);
  unsetenv("KOVO_MACHINE");

  const std::string again = Connect(true, kFirstRunWait);
  EXPECT_THAT(again, Not(HasSubstr("[HWInfo] HWInfo.ini Already Existed")));
  EXPECT_EQ(Rows(again, 17), 1u) << again;
  EXPECT_THAT(again, HasSubstr("[HWInfo] InsertData Result: OK"));
  EXPECT_EQ(Rows(again, 19), 3u);
  EXPECT_EQ(InventoryFlag(), 1);
  const std::string ini = Ini();
  EXPECT_EQ(ini.substr(0, 2), "\xFF\xFE");
  EXPECT_NE(ini.substr(2, 2), "\xFF\xFE") << "one byte-order mark";
  EXPECT_EQ(IniValue(L"Kept", L"note"), "kept");
  EXPECT_EQ(IniValue(L"HWInfo", L"freq"), "39");
}

// A refused fact row marks its section NULL, which no real text equals: the next run sends the
// row again, and once it is accepted the text is recorded and not sent any more.
TEST_F(InventoryRunTest, ARefusedFactRowIsMarkedNullAndSentAgain) {
  PointAtARefusingPort();
  Connect(true, kFirstRunWait);
  // A memory type changes the memory fact and none of the inventory's columns.
  for (auto& module : description_["wmi"]["ROOT\\CIMV2"]["Win32_PhysicalMemory"])
    module["SMBIOSMemoryType"] = 26;
  std::ofstream(root_ + "/machine.json") << description_.dump(2);

  const std::string refused = Connect(false);
  EXPECT_EQ(Rows(refused, 17), 0u) << refused;
  EXPECT_THAT(refused, HasSubstr("[DramInfo] InsertData Result: Fail"));
  EXPECT_EQ(IniValue(L"DramInfo", L"generic1"), "NULL");

  const std::string again = Connect(true);
  EXPECT_THAT(again, HasSubstr("[DramInfo] Update New Devices Info : generic1 = "
                               "'{\"DDR_type\":\"DDR4\""))
      << again;
  EXPECT_THAT(again, HasSubstr("[DramInfo] InsertData Result: OK"));
  EXPECT_THAT(IniValue(L"DramInfo", L"generic1"), HasSubstr("\"DDR_type\":\"DDR4\""));
  EXPECT_THAT(Connect(true), HasSubstr("[DramInfo] No New Devices"));
}

// A connection while a run is going starts no second run over the same file.
TEST_F(InventoryRunTest, ASecondConnectionDuringARunStartsNone) {
  PointAtARefusingPort();
  const std::string output =
      RunHost(UsageStub(true), {"--init", "--start", "--connect", "--wait-for", kFirstRunWait,
                                "60000", "--connect", "--advance", "5s", "--wait-for",
                                "[BootStatistic]", "60000", "--disconnect", "--stop", "--uninit"});
  EXPECT_THAT(output, HasSubstr("[HWInfo] a collection run is already going; this connection "
                                "starts none"));
  EXPECT_EQ(Occurrences(output, "[HWInfo] BiosInfo_Product"), 1u) << output;
  EXPECT_EQ(Rows(output, 17), 1u);
  EXPECT_THAT(output, HasSubstr("[HWInfo] InsertData Result: OK"));
}

// Uninitialize ends a run that is going at its next step and returns only once it has ended; the
// run sent nothing, and the next connection makes a first run again.
TEST_F(InventoryRunTest, UninitializeEndsARunAndWaitsForIt) {
  PointAtARefusingPort();
  const std::string output =
      RunHost(UsageStub(true), {"--init", "--start", "--connect", "--wait-for", kFirstRunWait,
                                "60000", "--uninit", "--advance", "5s"});
  const size_t ended =
      output.find("[HWInfo] The collection run ended early: the plug-in is shutting down");
  const size_t uninitialized = output.find("uninitialize HwInventoryPlugin@service result=0x0");
  ASSERT_NE(ended, std::string::npos) << output;
  ASSERT_NE(uninitialized, std::string::npos) << output;
  EXPECT_LT(ended, uninitialized);
  EXPECT_EQ(Rows(output, 17), 0u);
  EXPECT_EQ(InventoryFlag(), -1);

  const std::string next = Connect(true, kFirstRunWait);
  EXPECT_THAT(next, HasSubstr("[HWInfo] InsertData Result: OK")) << next;
  EXPECT_EQ(InventoryFlag(), 1);
}

// Uninstall removes the update client's key with all it holds, and nothing beside it.
TEST_F(InventoryRunTest, UninstallDeletesTheUpdateClientKeyTree) {
  const wchar_t* clients = L"SOFTWARE\\KOVO\\Update\\Clients";
  const std::wstring own = std::wstring(clients) + L"\\{7CF84547-86F6-4A0D-89C9-87D6D1AF8A62}";
  const std::wstring other = std::wstring(clients) + L"\\{27DDD27D-FCE2-4967-AD79-901EFD98B3DA}";
  auto exists = [&](const std::wstring& path) {
    setenv("KOVO_MACHINE", root_.c_str(), 1);
    HKEY key = nullptr;
    const LSTATUS status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key);
    if (status == ERROR_SUCCESS)
      RegCloseKey(key);
    unsetenv("KOVO_MACHINE");
    return status == ERROR_SUCCESS;
  };
  setenv("KOVO_MACHINE", root_.c_str(), 1);
  HKEY nested = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (own + L"\\Nested\\Deeper").c_str(), 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_32KEY, nullptr, &nested, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(nested, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"5.9.3.0"),
                 sizeof(L"5.9.3.0"));
  RegCloseKey(nested);
  unsetenv("KOVO_MACHINE");
  ASSERT_TRUE(exists(own + L"\\Nested\\Deeper"));
  ASSERT_TRUE(exists(other));

  const std::string output = RunHost({}, {"--uninstall"});
  EXPECT_THAT(output, HasSubstr("uninstall HwInventoryPlugin@service result=0x00000001")) << output;
  EXPECT_FALSE(exists(own));
  EXPECT_TRUE(exists(other));
  EXPECT_TRUE(exists(clients));
}

// Only a connection (1) starts a run; a disconnection (0) and any other value (2) are logged and
// start nothing. The host here is in this process, as only it can pass such a value.
TEST_F(InventoryRunTest, OnlyAConnectionStartsARun) {
  struct Case {
    int connected;
    const char* line;
    bool runs;
  };
  const std::vector<Case> cases = {{0, "false", false}, {2, "true", false}, {1, "true", true}};
  for (const Case& c : cases) {
    std::mutex mutex;
    std::wstring lines;
    setenv("KOVO_MACHINE", root_.c_str(), 1);
    {
      zhfhost::Host host([&](const std::wstring& line) {
        std::lock_guard lock(mutex);
        lines += line + L"\n";
      });
      ASSERT_TRUE(
          host.Load(L"C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\HwInventoryPlugin\\"
                    L"HwInventoryPlugin.dll",
                    ZHFSession::Service));
      host.UWPConnectionChange(c.connected);
      host.Uninitialize();  // ends a run that is going and waits for it
    }
    unsetenv("KOVO_MACHINE");
    const std::string text(lines.begin(), lines.end());
    EXPECT_THAT(text, HasSubstr(std::string("[HWInfo] OnUWPConnectionChange : ") + c.line + "."))
        << c.connected;
    EXPECT_THAT(text, HasSubstr("[HWInfo] m_inUserSession : false.")) << c.connected;
    EXPECT_EQ(text.find("[HWInfo] BiosInfo_Product") != std::string::npos, c.runs)
        << c.connected << text;
  }
}

}  // namespace
