// The sample, pass-through, app-version and database-test commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "boarddesk_machine.h"
#include "plat/text.h"

using boarddesk_testing::BoardDeskMachine;

namespace {

// Sends a user-session instance its sample, pass-through, version and database commands, and
// checks the replies together with the lines that the host prints. Calls to other plug-ins are
// followed through those lines. For the database test, a stub registered under this id answers in
// place of the real plug-in and has to be added before the command is sent. The version test
// creates real files below the machine's host path. The toast test starts a background thread and
// stops it before counting its output.
const GUID kQOCCServerPluginId = {
    0xDBE665B0, 0x8AD3, 0x49F2, {0xB8, 0x8E, 0xBE, 0x68, 0x2C, 0x36, 0x1C, 0x13}};

class PeripheryTest : public ::testing::Test {
 protected:
  BoardDeskMachine machine;
  zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
};

}  // namespace

TEST_F(PeripheryTest, SendTestEchoesEveryTypeAndUsesTheHost) {
  KovoValueSet reply;
  // The letter before the colon sets the value's type: u is read back with GetUInt, U with
  // GetUInt64. Only these two values come from the request; the others checked below are supplied
  // by the handler itself.
  ASSERT_EQ(machine.Send(user, L"Cmd=s:SendTest uint=u:7 uint64=U:9", &reply), 0);
  EXPECT_EQ(reply.GetInt("Index"), 0);
  EXPECT_TRUE(reply.GetBool("bool"));
  EXPECT_EQ(reply.GetInt("int"), 2357);
  EXPECT_EQ(reply.GetUInt("uint"), 7u);
  EXPECT_EQ(reply.GetInt64("int64"), 100);
  EXPECT_EQ(reply.GetUInt64("uint64"), 9u);
  EXPECT_DOUBLE_EQ(reply.GetDouble("double"), 10.10101010101);
  EXPECT_EQ(reply.GetWString("String"), L"Sample");
  uint32_t size = 0;
  const uint8_t* bytes = reply.GetArray("Aaary", &size);
  // Fatal, because bytes[2] may be read only if all three elements are there.
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[2], 3);
  // The request comes back whole as a child set, apart from the values echoed at the top level.
  ASSERT_NE(reply.GetChild("Request"), nullptr);
  EXPECT_EQ(reply.GetChild("Request")->GetUInt("uint"), 7u);
  EXPECT_TRUE(
      machine.printed().Has(L"request BoardDesk@user -> {A19E6083-88C6-4AF0-A499-F4D776ECAA87}"));
  // "uint" is echoed only from a UInt; the counter moved on.
  ASSERT_EQ(machine.Send(user, L"Cmd=s:SendTest uint=i:7", &reply), 0);
  EXPECT_EQ(reply.GetUInt("uint"), 0u);
  EXPECT_EQ(reply.GetInt("Index"), 1);
}

TEST_F(PeripheryTest, ConfigVersionReadsOnlyAViewFolder) {
  const std::string views = machine.HostPath(L"C:\\Program Files (x86)\\KOVO\\BrisvelDevice\\view");
  std::filesystem::create_directories(views + "/viewA");
  std::ofstream(views + "/viewA/config.ini")
      << "[App]\r\nVersion=1.2.3\r\nLong=" << std::string(300, 'x') << "\r\n";
  // This folder lies beside the view folder and holds a readable Version of 9.9. A "0" for
  // "..\\other" therefore means that the name was refused, not that the file was missing.
  std::filesystem::create_directories(views + "/../other");
  std::ofstream(views + "/../other/config.ini") << "[App]\r\nVersion=9.9\r\n";
  // "0" stands for every kind of miss here: an absent key, an absent folder or a refused name,
  // while the command itself still returns 0. The Long value is written with 300 characters and
  // comes back as its first 259, so an overlong value is cut and not rejected.
  const struct {
    const wchar_t* folder;
    const wchar_t* key;
    std::wstring version;
  } kCases[] = {
      {L"viewA", L"Version", L"1.2.3"},
      {L"viewA", L"Missing", L"0"},
      {L"viewA", L"Long", std::wstring(259, L'x')},
      {L"..\\other", L"Version", L"0"},
      {L"../other", L"Version", L"0"},
      {L"..", L"Version", L"0"},
      {L"nothing", L"Version", L"0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(plat::ToUtf8(c.folder));
    KovoValueSet request;
    request.SetWString("Cmd", L"GetConfigUWPVersion");
    // The child belongs to request, so filling it through info changes the set that is sent.
    KovoValueSet* info = request.CreateChild("ConfigInfo");
    info->SetWString("foldername", c.folder);
    info->SetWString("device", L"App");
    info->SetWString("key", c.key);
    KovoValueSet reply;
    EXPECT_EQ(machine.Send(user, request, &reply), 0);
    EXPECT_EQ(reply.GetWString("UWPVersion"), c.version);
  }
}

TEST_F(PeripheryTest, DatabaseTestDrivesTheOtherPluginAndAnswersItsUploadResult) {
  zhfhost::Stub stub;
  stub.id = kQOCCServerPluginId;
  // An unusual number, so that finding it as the command's own result proves that the stub's
  // result was passed on unchanged. The stub's reply is not passed on: the caller's reply stays
  // empty.
  stub.result = 0x1234;
  stub.reply.SetBool("CommandResult", true);
  // The stub is moved from here, so set its fields before this call.
  machine.host().AddStub(std::move(stub));
  KovoValueSet reply;
  EXPECT_EQ(machine.Send(user, L"Cmd=s:TestQOCCServer", &reply), 0x1234);
  EXPECT_TRUE(reply.Empty());
  const std::vector<std::wstring> lines = machine.printed().Snapshot();
  std::vector<std::wstring> commands;
  for (const std::wstring& line : lines)
    if (line.rfind(L"stub {DBE665B0-8AD3-49F2-B88E-BE682C361C13}", 0) == 0)
      commands.push_back(line.substr(line.find(L"cmd=") + 4));
  // Both the number and the order matter: the table command, the query, then the upload. The text
  // after "cmd=" is taken to the end of the line, so the name has to be the last thing on it.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0], L"SQLCommand");
  EXPECT_EQ(commands[1], L"SQLQueryTable");
  EXPECT_EQ(commands[2], L"Upload");
  auto has = [&](const std::wstring& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::wstring& line) {
      return line.find(text) != std::wstring::npos;
    });
  };
  EXPECT_TRUE(has(L"Create Table TestTable(KeyID Integer Primary Key,Title Text Default '',"));
  EXPECT_TRUE(
      has(L"Insert Into TestTable(KeyID, Title, Path, DateTime, BooleanData, FloatData)"
          L"Values(\"0\", \"first item\", \"c:\\AAAA\", \"2019/2/13\", \"1\", \"1.019\");"));
  EXPECT_TRUE(has(L"FolderPath:  C:\\Users\\Public\\Libraries\\"));
}

TEST_F(PeripheryTest, ForwardsAndQueriesPassTheHostsAnswersThrough) {
  KovoValueSet reply;
  // The result is left unchecked; what counts is that the request went out to the plug-in with the
  // id below.
  machine.Send(user, L"Cmd=s:Notify.GlimMessage x=s:y", &reply);
  EXPECT_TRUE(
      machine.printed().Has(L"request BoardDesk@user -> {EA96AA9C-93AD-4BB9-A539-41D62F18EDB7}"));
  ASSERT_EQ(machine.Send(user, L"Cmd=s:QueryInformation", &reply), 0);
  EXPECT_EQ(reply.GetWString("ModelName"), L"KV-Z790 STRATA PRO");
  EXPECT_EQ(reply.GetWString("SerialNumber"), L"KVB23A0917004512");
  EXPECT_EQ(reply.GetInt("ProductLine"), 32);
  ASSERT_EQ(machine.Send(user, L"Cmd=s:GetName", &reply), 0);
  EXPECT_EQ(reply.GetWString("username"), L"Mira");
  // The command answers with nothing but success; its effect shows only as a log line.
  EXPECT_EQ(machine.Send(user, L"Cmd=s:PrivacyPolicyStatus Agree=s:1 Read=s:1", &reply), 0);
  EXPECT_TRUE(reply.Empty());
  EXPECT_TRUE(machine.printed().Has(L"log 1 PrivacyPolicy Agree = 1"));
}

TEST_F(PeripheryTest, ToastTestRunsOneThreadUntilStopped) {
  KovoValueSet reply;
  // Stopping before any start has to succeed too.
  EXPECT_EQ(machine.Send(user, L"Cmd=s:RequestAppService State=b:0", &reply), 0);
  EXPECT_EQ(machine.Send(user, L"Cmd=s:RequestAppService State=b:1", &reply), 0);
  // A second start while the thread runs must not add another one; the single toast counted at the
  // end depends on it.
  EXPECT_EQ(machine.Send(user, L"Cmd=s:RequestAppService State=b:1", &reply), 0);
  ASSERT_TRUE(machine.printed().WaitFor(L"toast ", 1, 15));
  // Stop before taking the snapshot, so that the thread cannot add lines between the checks below.
  EXPECT_EQ(machine.Send(user, L"Cmd=s:RequestAppService State=b:0", &reply), 0);
  const std::vector<std::wstring> lines = machine.printed().Snapshot();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::wstring& line) {
    return line.find(L"Come from NL3.Service - 1") != std::wstring::npos;
  }));
  // Two app-service queries came before the toast, and nothing after the stop.
  EXPECT_GE(machine.printed().Count(L"query "), 2u);
  EXPECT_EQ(machine.printed().Count(L"toast "), 1u);
}

TEST(DeviceFrameworkTest, SocketServerOrFrameworkIsStartedAsTheSdkMarkerSays) {
  for (const bool sdk : {false, true}) {
    SCOPED_TRACE(sdk);
    BoardDeskMachine machine([sdk](nlohmann::json& description) {
      if (sdk)
        description["registry"]["HKLM\\SOFTWARE\\WOW6432Node\\KOVO\\BrisvelSDK\\MainSDK"] = {
            {"Version", "2.0"}};
    });
    zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
    KovoValueSet reply;
    EXPECT_EQ(machine.Send(user, L"Cmd=s:CheckBrisvelSocketServer", &reply), 0);
    EXPECT_TRUE(reply.Empty());
    // The program is not waited for; its own journal line tells that it ran.
    ASSERT_TRUE(machine.WaitForJournal("programs", 1, 30));
    std::vector<std::string> started;
    for (const nlohmann::json& entry : machine.Journal("programs"))
      if (entry.is_object())
        started.push_back(
            entry.value("path", "") + " " +
            (entry["arguments"].empty() ? "" : entry["arguments"][0].get<std::string>()));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0],
              sdk ? "C:\\Program Files (x86)\\KOVO\\BrisvelDevice\\dll\\BrisvelSocketServer\\"
                    "BrisvelSocketServer.exe -run"
                  : "C:\\Program Files (x86)\\KOVO\\BrisvelDevice\\kovo_framework.exe ");
  }
}

TEST(DeviceFrameworkTest, HttpDevicesAndThePortOfTheFramework) {
  BoardDeskMachine machine([](nlohmann::json& description) {
    description["registry"]["HKLM\\SOFTWARE\\WOW6432Node\\KOVO\\BrisvelHttp\\dev1"] = {
        {"DisplayName", "Light Strip"}, {"Version", "1.4"}};
    description["registry"]["HKLM\\SOFTWARE\\WOW6432Node\\KOVO\\BrisvelHttp\\dev2"] = {
        {"Version", "0.9"}};
    // A display name that reads, as another type than a plain text: the device is registered.
    description["registry"]["HKLM\\SOFTWARE\\WOW6432Node\\KOVO\\BrisvelHttp\\dev4"] = {
        {"DisplayName", {{"dword", 1}}}, {"Version", "2.0"}};
    description["registry"]["HKLM\\SOFTWARE\\WOW6432Node\\KOVO\\BrisvelHttp\\dev5"] = {
        {"DisplayName", {{"expand_sz", "Fan Hub"}}}};
    description["registry"]["HKLM\\SOFTWARE\\WOW6432Node\\KOVO\\BrisvelDevice"]["HTTPPort"] =
        "1043abc";
    description["tcpTable"] = {
        {{"state", 2}, {"localAddress", "0.0.0.0"}, {"localPort", 1043}},
        {{"state", 5}, {"localAddress", "127.0.0.1"}, {"localPort", 1044}},
        {{"state", 2}, {"localAddress", "127.0.0.1"}, {"localPort", 1044}},
    };
  });
  zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
  const struct {
    const wchar_t* id;
    const wchar_t* supported;
    const wchar_t* name;
    const wchar_t* version;
  } kCases[] = {{L"dev1", L"true", L"Light Strip", L"1.4"},
                {L"dev2", L"false", L"", L"0.9"},
                {L"dev3", L"false", L"", L""},
                {L"dev4", L"true", L"", L"2.0"},
                {L"dev5", L"true", L"Fan Hub", L""},
                {L"dev1\\..\\dev1", L"false", L"", L""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(plat::ToUtf8(c.id));
    KovoValueSet request;
    request.SetWString("Cmd", L"GetHTMLSupport");
    request.CreateChild("HTMLInfo")->SetWString("BrisvelHttp", c.id);
    KovoValueSet reply;
    EXPECT_EQ(machine.Send(user, request, &reply), 0);
    EXPECT_EQ(reply.GetWString("IsHTTPSupported"), c.supported);
    EXPECT_EQ(reply.GetWString("DisplayName"), c.name);
    EXPECT_EQ(reply.GetWString("Version"), c.version);
  }
  KovoValueSet reply;
  EXPECT_EQ(machine.Send(user, L"Cmd=s:CheckFrameworkReady", &reply), 0);
  EXPECT_TRUE(machine.printed().Has(L"log 6 [TellarPluginService] Regedit HTTPPort : 1043abc"));
  ASSERT_TRUE(reply.Contains("result"));
  EXPECT_TRUE(reply.GetBool("result"));
}

// The first row on the port in the system's order decides: a connection that sorts before the
// listener means not ready; a port that cannot be a port, or text, answers as the Part says.
TEST(DeviceFrameworkTest, FrameworkPortReadiness) {
  const struct {
    const char* port;  // nullptr: no value
    bool answered;
    bool ready;
  } kCases[] = {
      {"1044", true, false}, {nullptr, true, true}, {"70000", true, false}, {"abc", false, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.port != nullptr ? c.port : "none");
    BoardDeskMachine machine([&c](nlohmann::json& description) {
      auto& key = description["registry"]["HKLM\\SOFTWARE\\WOW6432Node\\KOVO\\BrisvelDevice"];
      if (c.port != nullptr)
        key["HTTPPort"] = c.port;
      else
        key.erase("HTTPPort");
      description["tcpTable"] = {
          {{"state", 2}, {"localAddress", "0.0.0.0"}, {"localPort", 1042}},
          {{"state", 5}, {"localAddress", "127.0.0.1"}, {"localPort", 1044}, {"remotePort", 5000}},
          {{"state", 2}, {"localAddress", "127.0.0.2"}, {"localPort", 1044}},
      };
    });
    zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
    KovoValueSet reply;
    EXPECT_EQ(machine.Send(user, L"Cmd=s:CheckFrameworkReady", &reply), 0);
    EXPECT_EQ(reply.Contains("result"), c.answered);
    EXPECT_EQ(reply.GetBool("result"), c.ready);
  }
}

// The app-service reply becomes the command's answer unchanged, keys BoardDesk does not know and
// the host's refusal included.
TEST(AppVersionTest, TheAppServiceReplyIsPassedOn) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered);
    BoardDeskMachine machine([answered](nlohmann::json& description) {
      if (answered)
        description["host"]["appService"] = {
            {"UWPVersion", "4.2.1"}, {"Build", 77}, {"Detail", {{"Channel", "beta"}}}};
      else
        description["host"].erase("appService");
    });
    zhfhost::LoadedPlugin* user = machine.Load(ZHFSession::UserSession);
    ASSERT_NE(user, nullptr);
    KovoValueSet reply;
    const HRESULT result = machine.Send(user, L"Cmd=s:GetUWPVersionByAppService", &reply);
    EXPECT_TRUE(machine.printed().Has(L"query BoardDesk@user AppService"));
    if (answered) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(reply.Count(), 3u);
      EXPECT_EQ(reply.GetWString("UWPVersion"), L"4.2.1");
      EXPECT_EQ(reply.GetInt("Build"), 77);
      ASSERT_NE(reply.GetChild("Detail"), nullptr);
      EXPECT_EQ(reply.GetChild("Detail")->GetWString("Channel"), L"beta");
    } else {
      EXPECT_EQ(result, static_cast<HRESULT>(ZHF_E_NOT_AVAILABLE));
      EXPECT_EQ(reply.Count(), 1u);
      EXPECT_EQ(reply.GetWString("Error"), L"Unknown Query");
    }
  }
}
