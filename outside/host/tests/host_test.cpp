// End to end: the host stand-in drives SamplePlugin.dll, both instances, through the frame.
#include <gtest/gtest.h>

#include <algorithm>

#include "frame/zhf_identities.h"
#include "plat/text.h"
#include "temp_machine.h"
#include "zhfhost/host.h"

using zhfhost::Bytes;
using zhfhost::Host;

namespace {

// The facts that the host reports to plug-ins. The query tests below expect these very values, so
// change both together.
const nlohmann::json kMachine = {
    {"host",
     {{"modelName", "Z790 TEST"},
      {"productLine", 3},
      {"biosYear", {{"type", 1}, {"year", 2023}}},
      {"uwpInfo", {{"IsInstalled", true}, {"Version", "1.2.3"}, {"PPRead", true}}}}}};

std::wstring SamplePath() {
  return plat::FromUtf8(SAMPLE_PLUGIN_PATH);
}

// Loads the same library twice, as the service and as the user instance, so that each test can
// send to either and watch requests cross between them.
class HostTest : public ::testing::Test {
 protected:
  HostTest() : machine(kMachine), host(nullptr) {
    // A constructor cannot use the ASSERT macros, since they return from the function. A failed
    // load is recorded, the test still runs, and `service` or `user` may then be null.
    EXPECT_TRUE(host.Load(SamplePath(), ZHFSession::Service));
    EXPECT_TRUE(host.Load(SamplePath(), ZHFSession::UserSession));
    service = host.Find(L"SamplePlugin@service");
    user = host.Find(L"SamplePlugin@user");
  }

  // Gives the bytes that a reply must match. GetSize sets the buffer length, and the same number
  // goes to Serialize as the room available.
  Bytes Encode(const KovoValueSet& set) {
    Bytes bytes(set.GetSize());
    uint32_t size = static_cast<uint32_t>(bytes.size());
    EXPECT_TRUE(set.Serialize(bytes.data(), &size));
    return bytes;
  }

  bool Printed(const std::wstring& prefix) {
    const std::vector<std::wstring> printed = host.Printed();
    // rfind with position 0 can match only at the start of the line, so this tests a prefix
    // without searching the rest. The local copy gives both iterators the same vector.
    return std::any_of(printed.begin(), printed.end(),
                       [&](const std::wstring& line) { return line.rfind(prefix, 0) == 0; });
  }

  // Members are built in this order and destroyed in reverse, so the machine is there before the
  // host loads anything and goes away after it.
  plat::testing::TempMachine machine;
  Host host;
  zhfhost::LoadedPlugin* service = nullptr;
  zhfhost::LoadedPlugin* user = nullptr;
};

}  // namespace

TEST_F(HostTest, EchoReturnsTheRequestByteForByte) {
  // Turns a failed load in the fixture into a clean stop before `user` is used.
  ASSERT_NE(service, nullptr);
  ASSERT_NE(user, nullptr);
  KovoValueSet request;
  std::wstring error;
  // Covers a text, a counted text, both signed and unsigned widths, a bool, a double, raw bytes
  // and a member two children deep, so a type that changed on the way would show in the bytes.
  ASSERT_TRUE(zhfhost::ParseRequestWords(
      L"Cmd=s:Echo A=S:counted B=i:-3 C=I:-4 D=u:5 E=U:6 F=b:1 G=d:2.5 H=x:00ff "
      L"Child.Deeper.Name=s:\"with blanks\"",
      &request, &error))
      << plat::ToUtf8(error);
  const zhfhost::ExchangeResult exchange = host.Send(user, request);
  EXPECT_EQ(exchange.result, 0);
  EXPECT_EQ(exchange.reply, Encode(request));
}

TEST_F(HostTest, UnknownCommandAnswersTheError) {
  KovoValueSet request;
  // The plug-in knows "Echo"; the lower-case spelling is unknown to it, so command names are
  // matched by case.
  request.SetWString("Cmd", L"echo");
  const zhfhost::ExchangeResult exchange = host.Send(service, request);
  // The result is signed and the expected constant unsigned, so the cast compares them as the same
  // 32 bits.
  EXPECT_EQ(static_cast<uint32_t>(exchange.result), 0xA0800010u);
  KovoValueSet reply;
  ASSERT_TRUE(
      reply.Deserialize(exchange.reply.data(), static_cast<int32_t>(exchange.reply.size())));
  EXPECT_EQ(reply.GetWString("Error"), L"Unknown Command");
  EXPECT_EQ(reply.Count(), 1u);
}

TEST_F(HostTest, CrossSessionRequestsTravelAsTheRelayWrapper) {
  KovoValueSet request;
  request.SetWString("Cmd", L"Forward");
  // The child belongs to `request`, so `inner` stays usable for the comparisons below as long as
  // `request` lives.
  KovoValueSet* inner = request.CreateChild("Request");
  inner->SetWString("Cmd", L"Echo");
  inner->SetWString("Text", L"Hi");
  const zhfhost::ExchangeResult exchange = host.Send(service, request);
  EXPECT_EQ(exchange.result, 0);
  // The sender gets the echo of the inner request alone, with nothing of the wrapper around it.
  EXPECT_EQ(exchange.reply, Encode(*inner));
  // Header bytes e1 02 04 02, the relay identity at 16-31.
  EXPECT_TRUE(
      Printed(L"request SamplePlugin@service -> {EA96AA9C-93AD-4BB9-A539-41D62F18EDB7} "
              L"e1020402000000000000000000000000"
              L"9caa96eaad93b94ba53941d62f18edb7"));
  EXPECT_TRUE(Printed(L"deliver SamplePlugin@service -> SamplePlugin@user"));

  // And back from the user-session instance to the service instance.
  const zhfhost::ExchangeResult back = host.Send(user, request);
  EXPECT_EQ(back.reply, Encode(*inner));
  // The second and third header bytes trade places with the direction: 02 04 from service to user
  // above, 04 02 on the way back.
  EXPECT_TRUE(
      Printed(L"request SamplePlugin@user -> {EA96AA9C-93AD-4BB9-A539-41D62F18EDB7} e1040202"));
}

TEST_F(HostTest, QueriesAreAnsweredFromTheMachinesHostSettings) {
  // Each row pairs a fact's name with a check of its reply, because the member names and types
  // differ: BiosYear, for one, answers with an unsigned member called Year.
  const struct {
    const wchar_t* name;
    std::function<void(const KovoValueSet&)> check;
  } cases[] = {
      {L"ModelName",
       [](const KovoValueSet& r) { EXPECT_EQ(r.GetWString("ModelName"), L"Z790 TEST"); }},
      {L"ProductLine", [](const KovoValueSet& r) { EXPECT_EQ(r.GetInt("ProductLine"), 3); }},
      {L"BiosYear", [](const KovoValueSet& r) { EXPECT_EQ(r.GetUInt("Year"), 2023u); }},
      {L"UWPInfo",
       [](const KovoValueSet& r) {
         EXPECT_TRUE(r.GetBool("PPRead"));
         EXPECT_EQ(r.GetWString("Version"), L"1.2.3");
       }},
  };
  for (const auto& c : cases) {
    // Adds the fact's name to a failure inside the check functions, whose own lines would not tell
    // which query was running.
    SCOPED_TRACE(plat::ToUtf8(c.name));
    KovoValueSet request;
    request.SetWString("Cmd", L"AskHost");
    request.SetWString("Name", c.name);
    const zhfhost::ExchangeResult exchange = host.Send(user, request);
    EXPECT_EQ(exchange.result, 0);
    KovoValueSet reply;
    ASSERT_TRUE(
        reply.Deserialize(exchange.reply.data(), static_cast<int32_t>(exchange.reply.size())));
    c.check(reply);
  }
  KovoValueSet unknown;
  unknown.SetWString("Cmd", L"AskHost");
  unknown.SetWString("Name", L"NoSuchFact");
  // A name the host does not know comes back to the plug-in's caller as an error code, not as an
  // empty success.
  EXPECT_EQ(host.Send(user, unknown).result, ZHF_E_NOT_AVAILABLE);
}

TEST_F(HostTest, CheckSignerAnswersThroughTheFramesCheck) {
  machine.WriteFile("drive_c/Tools/helper.dll", "not signed");
  KovoValueSet request;
  request.SetWString("Cmd", L"CheckSigner");
  request.SetWString("Path", L"C:\\Tools\\helper.dll");
  const zhfhost::ExchangeResult exchange = host.Send(service, request);
  KovoValueSet reply;
  ASSERT_TRUE(
      reply.Deserialize(exchange.reply.data(), static_cast<int32_t>(exchange.reply.size())));
  // Makes sure that the false below is an answer and not a missing member.
  EXPECT_TRUE(reply.Contains("Signed"));
  EXPECT_FALSE(reply.GetBool("Signed"));
  EXPECT_EQ(reply.GetWString("Subject"), L"");
}

TEST_F(HostTest, NameProtocolAndIdentity) {
  IZHFPlugin* plugin = host.Interface(service);
  uint64_t size = 0;
  // The first call only asks for the length: 12 letters of SamplePlugin and the closing null make
  // 13. With that size a null buffer is an invalid argument, and `size` still serves for the real
  // call after it.
  EXPECT_EQ(plugin->GetName(nullptr, &size), ZHF_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(plugin->GetName(nullptr, &size), E_INVALIDARG);
  std::wstring name(13, L'\0');
  EXPECT_EQ(plugin->GetName(name.data(), &size), S_OK);
  // Compares up to the null. The string itself is 13 long because it holds the terminator, so
  // comparing it as a wstring would fail.
  EXPECT_STREQ(name.c_str(), L"SamplePlugin");
  GUID serviceId{};
  plugin->GetServiceId(&serviceId);
  EXPECT_EQ(serviceId, ServiceRelayId);
  // Find takes the plug-in's identity as well as its name, and both lead to the same loaded
  // instance.
  EXPECT_EQ(host.Find(L"{5A3F1C2E-7B4D-4E8A-9C61-2D8E0F4B7A13}@user"), user);
}

TEST(HostConsole, ReleasesEveryPluginToZeroAndReportsFailures) {
  plat::testing::TempMachine machine(kMachine);
  std::vector<std::wstring> lines;
  auto keep = [&](const std::wstring& line) { lines.push_back(line); };
  const std::wstring sample = SamplePath();
  // Runs the whole life of both instances in one command line. The send at the end is still
  // answered after --uninstall, since the instances are released only when the run finishes.
  EXPECT_EQ(zhfhost::RunCommandLine({L"--load", sample + L"@service", L"--load", sample + L"@user",
                                     L"--init", L"--connect", L"--disconnect", L"--stop",
                                     L"--uninit", L"--uninstall", L"--send", L"Cmd=s:Echo"},
                                    keep),
            0);
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"release SamplePlugin@user count=0"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"release SamplePlugin@service count=0"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"log 4 [Sample] OnUWPConnectionChange : false."),
            lines.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       L"result=0x00000000 reply=03436d6410080000004500630068006f00"),
            1);

  // The first three are mistakes in the command line and give 2; 99999999999 does not fit the
  // 32-bit type i. The last is well formed but its file is missing, which gives 1.
  EXPECT_EQ(zhfhost::RunCommandLine({L"--load", sample, L"--send", L"Cmd=q:1"}, keep), 2);
  EXPECT_EQ(zhfhost::RunCommandLine({L"--load", sample, L"--send", L"Cmd=i:99999999999"}, keep), 2);
  EXPECT_EQ(zhfhost::RunCommandLine({L"--load", sample + L"@nowhere"}, keep), 2);
  EXPECT_EQ(zhfhost::RunCommandLine({L"--load", L"C:\\missing.dll"}, keep), 1);
}

// A host that runs for long keeps only the lines that a later wait can find, and the waits still
// find them in order.
TEST(HostLinesTest, KeepsOnlyTheLinesThatAWaitCanFind) {
  Host host(nullptr);
  // The filter works as lines are printed: one that holds none of these texts is not kept, so it
  // has to be set before the lines that matter.
  host.KeepOnlyLinesWith({L"wanted"});
  host.Print(L"other line");
  host.Print(L"first wanted line");
  host.Print(L"other line");
  host.Print(L"second wanted line");
  EXPECT_EQ(host.Printed(),
            (std::vector<std::wstring>{L"first wanted line", L"second wanted line"}));
  // A time of 0 checks only what is already kept. The match drops its own line and the earlier
  // ones, which is why the next wait fails and nothing is left.
  EXPECT_TRUE(host.WaitFor(L"second wanted", 0));
  EXPECT_FALSE(host.WaitFor(L"first wanted", 0));  // no wait looks back past the last one
  EXPECT_TRUE(host.Printed().empty());
  host.Print(L"third wanted line");
  EXPECT_TRUE(host.WaitFor(L"third wanted", 0));

  // An empty list keeps nothing, not everything: even a line with the word that was kept before is
  // dropped.
  host.KeepOnlyLinesWith({});
  host.Print(L"wanted no more");
  EXPECT_TRUE(host.Printed().empty());
}
