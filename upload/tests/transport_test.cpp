// The transport and the probe client against the upload server stand-in over TLS, with the
// machine's hosts table and TLS roots: nothing turns a check off.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <memory>

#include "hosts_table.h"
#include "http_client.h"
#include "https_transport.h"
#include "plat/clock.h"
#include "plat/trace_session.h"
#include "temp_machine.h"
#include "tls_authority.h"
#include "upload_server.h"

namespace telemetrylink {
namespace {

using uploadserver::Fault;
using uploadserver::FaultKind;

constexpr char kHost[] = "upload.kovo.test";
constexpr GUID kTraceProvider = {
    0x6f6cf73e, 0x1f92, 0x5879, {0xf2, 0x20, 0xc4, 0xc1, 0x9b, 0x7e, 0x09, 0x37}};

// The texts of the critical lines that the client's trace session received.
std::vector<std::string> CriticalTraceLines() {
  std::ifstream in(plat::TraceFilePath(kTraceProvider));
  std::vector<std::string> texts;
  std::string line;
  while (std::getline(in, line)) {
    const nlohmann::json event = nlohmann::json::parse(line);
    if (event["level"] == 1)
      texts.push_back(event["fields"]["wstr"].get<std::string>());
  }
  return texts;
}

// Each test gets its own machine, an authority that this machine trusts and a running server whose
// certificate comes from that authority. The members are built in this order because each needs
// the one before it, and the server is destroyed first.
class TransportTest : public ::testing::Test {
 protected:
  plat::testing::TempMachine machine;
  uploadserver::KeyAndCertificatePem authority = uploadserver::InstallTestAuthority(machine.root());
  std::unique_ptr<uploadserver::UploadServer> server;

  void SetUp() override {
    StartServer(uploadserver::IssueServerCertificate(authority, {kHost, "www.globalsite.test"},
                                                     {"127.0.0.1"}));
  }

  // Takes the certificate as a parameter so that a test can bring the server back with one the
  // client should refuse.
  void StartServer(const uploadserver::KeyAndCertificatePem& certificate) {
    uploadserver::ServerOptions options;
    options.storeFolder = machine.Path("server");
    options.certificate = certificate;
    options.globalSiteHost = "www.globalsite.test";
    options.globalSiteRedirect = "https://www.globalsite.test/zh-cn/";
    server = std::make_unique<uploadserver::UploadServer>(options);
    server->Start();
    // The port is read after Start(). Requests to the listed hosts and ports all lead to this one
    // server, so the code under test can use 8443 and 443 although the server listens elsewhere.
    uploadserver::AddHostsEntries(
        machine.root(), server->port(),
        {std::string(kHost) + ":8443", std::string(kHost) + ":443", "www.globalsite.test:443"});
  }
  // The old entries are removed while the old server still exists, because its port identifies
  // them. StartServer then adds entries for the new port.
  void RestartWith(const uploadserver::KeyAndCertificatePem& certificate) {
    uploadserver::RemoveHostsEntries(machine.root(), server->port());
    server.reset();
    StartServer(certificate);
  }
};

TEST_F(TransportTest, RepliesAndTheLinesEachHeaderTypeSends) {
  // The size is in bytes and, through sizeof on the literal, includes the terminating null as
  // REG_SZ data should.
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\TelemetryLinkV2", L"UploadCredential",
                  REG_SZ, L"dGVzdDp0ZXN0", sizeof(L"dGVzdDp0ZXN0"));
  server->Inject({FaultKind::kRawReply, "/first", "{\"status\":\"OK\"}", 0, 1});
  server->Inject({FaultKind::kRawReply, "/empty", "", 0, 1});
  server->Inject({FaultKind::kHttpStatus, "/broken", "", 500, 1});
  // The last argument selects the header lines: 1 sends JSON without credentials, 2 adds the
  // Authorization line, and 3 sends text/plain. The checks on the recorded requests below depend
  // on these calls keeping their order.
  EXPECT_EQ(HttpSSLPost(kHost, 8443, "/first", "{\"a\":1}", 1), "{\"status\":\"OK\"}");
  // An empty body on a successful reply is an empty string, which differs from the word "error"
  // that stands for a failed exchange.
  EXPECT_EQ(HttpSSLPost(kHost, 8443, "/empty", "x", 2), "");
  EXPECT_EQ(HttpSSLPost(kHost, 8443, "/broken", "x", 3), "error");
  EXPECT_EQ(HttpSSLPost(kHost, 8443, "/unknown", "x", 1), "error") << "a 404 whatever its body";
  EXPECT_EQ(HttpSSLGet(kHost, 0, "/unknown"), "error") << "port 0 is 443, answered 404";

  const std::vector<uploadserver::ReceivedRequest> requests = server->Requests();
  // Four posts and one get. The check is fatal because the lines below index up to requests[4].
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& request : requests) {
    // The recorded header names are looked up in lower case. at() throws if a line is missing,
    // which fails the test as well.
    EXPECT_EQ(request.headers.at("user-agent"), "KOVO KovoSystemAnalysis/1.0");
    EXPECT_EQ(request.headers.at("x-isvx"), "true");
    EXPECT_EQ(request.headers.count("expect"), 0u);
    EXPECT_EQ(request.headers.count("accept"), 0u);
  }
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{\"a\":1}");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
  EXPECT_EQ(requests[1].headers.at("authorization"), "Basic dGVzdDp0ZXN0");
  EXPECT_EQ(requests[2].headers.at("content-type"), "text/plain");
  EXPECT_EQ(requests[4].method, "GET");
  EXPECT_EQ(requests[4].headers.at("authorization"), "Basic dGVzdDp0ZXN0");
}

TEST_F(TransportTest, ARefusedCertificateIsNamedForWhatIsWrongWithItBeforeAnyRequest) {
  const uploadserver::KeyAndCertificatePem stranger = uploadserver::MakeTlsAuthority("Stranger");
  const struct {
    const char* what;
    uploadserver::KeyAndCertificatePem certificate;
    const char* reason;
  } cases[] = {
      {"another host", uploadserver::IssueServerCertificate(authority, {"other.kovo.test"}, {}),
       "The server's certificate names another host (12038)"},
      {"another authority", uploadserver::IssueServerCertificate(stranger, {kHost}, {"127.0.0.1"}),
       "The server's certificate is of an unknown authority (12045)"},
      {"expired",
       uploadserver::IssueServerCertificate(authority, {kHost}, {"127.0.0.1"},
                                            {-2 * 86400, -86400}),
       "The server's certificate is out of its dates (12037)"},
      {"not yet valid",
       uploadserver::IssueServerCertificate(authority, {kHost}, {"127.0.0.1"}, {86400, 2 * 86400}),
       "The server's certificate is out of its dates (12037)"},
  };
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\TelemetryLinkV2", L"UploadCredential",
                  REG_SZ, L"c2VjcmV0OnNlY3JldA==", sizeof(L"c2VjcmV0OnNlY3JldA=="));
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.what);
    RestartWith(refused.certificate);
    std::remove(plat::TraceFilePath(kTraceProvider).c_str());
    ASSERT_TRUE(plat::EnableTraceSession(kTraceProvider, 1));
    EXPECT_EQ(HttpSSLPost(kHost, 8443, "/api/FS/V2/upload", "{}", 2), "error");
    // A GET, with no body to send, is refused and named the same way.
    EXPECT_EQ(HttpSSLGet(kHost, 8443, "/api/FS/V2/status"), "error");
    plat::DisableTraceSession(kTraceProvider);
    EXPECT_TRUE(server->Requests().empty());
    // One line per exchange on the client's log names the host and the transport's reason, and
    // no credential.
    const std::string refusal =
        std::string(" TLS connection to upload.kovo.test refused: ") + refused.reason;
    EXPECT_EQ(CriticalTraceLines(),
              (std::vector<std::string>{"[HttpSSLPost]" + refusal, "[HttpSSLGet]" + refusal}));
  }
}

TEST_F(TransportTest, AConnectionDroppedMidBodyEndsTheExchange) {
  // While the request body is sent: a failed send, and the process survives the broken pipe.
  server->Inject({FaultKind::kDropRequestBody, "/chunk", "", 0, 1});
  // The body is 4 MiB, large enough that sending is still under way when the server drops the
  // connection.
  EXPECT_EQ(HttpSSLPost(kHost, 8443, "/chunk", std::string(4 << 20, 'x'), 1), "error");
  // While the reply body arrives: what was read before stands.
  const std::string reply = "{\"status\":\"OK\",\"padding\":\"" + std::string(200, 'p') + "\"}";
  server->Inject({FaultKind::kDropResponseBody, "/reply", reply, 0, 1});
  const std::string partial = HttpSSLPost(kHost, 8443, "/reply", "{}", 1);
  EXPECT_LT(partial.size(), reply.size());
  // What came back must be a beginning of the reply. The word "error" would fail here, since the
  // reply starts with a brace; an empty string would pass.
  EXPECT_EQ(reply.rfind(partial, 0), 0u) << partial;
}

TEST_F(TransportTest, AStalledServerTimesOutOnTheMachineClock) {
  server->Inject({FaultKind::kStall, "/stall", "", 0, 1});
  auto sent =
      std::async(std::launch::async, [] { return HttpSSLPost(kHost, 8443, "/stall", "{}", 1); });
  ASSERT_TRUE(server->WaitForStalls(1));
  // The 45-second receive time-out has not passed on the machine clock...
  EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // ...and passes now, without waiting for it in real time.
  plat::AdvanceMachineClock(46'000);
  EXPECT_EQ(sent.get(), "error");
}

TEST_F(TransportTest, TheProbeClientReportsARedirectWithoutFollowingIt) {
  kovo::winhttp::HttpClient client;
  // Without this option WinHTTP would follow the redirect, and the 302 with its Location line
  // would not reach the caller.
  client.SetOption(WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
  kovo::winhttp::HttpResponse response;
  client.Get(L"https://www.globalsite.test/", response);
  ASSERT_TRUE(response.parsed);
  EXPECT_EQ(response.statusCode, L"302");
  EXPECT_EQ(response.reason, L"Moved Temporarily");
  EXPECT_EQ(response.headers[L"Location"], L"https://www.globalsite.test/zh-cn/");
  // The response is parsed and complete, yet the client still records an error because the status
  // is not a success.
  EXPECT_EQ(client.lastError(), kovo::winhttp::HttpInterfaceError::kStatusNotOk);

  // The hosts entries still point at the stopped server's port, so the next request fails to
  // connect. A fresh response object makes sure that parsed is not left over from the first reply.
  server->Stop();
  kovo::winhttp::HttpResponse none;
  client.Get(L"https://www.globalsite.test/", none);
  EXPECT_FALSE(none.parsed);
  EXPECT_EQ(client.lastError(), kovo::winhttp::HttpInterfaceError::kRequestFailed);
}

TEST_F(TransportTest, RequestsGoThroughTheMachinesProxyUnlessBypassed) {
  server->Inject({FaultKind::kRawReply, "/proxied", "{}", 0, -1});
  // A proxy that refuses every connection: only a bypassed name still gets through.
  const int refusing = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string proxy = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  machine.WriteDescription(nlohmann::json{{"internetProxy", {{"server", proxy}}}});
  EXPECT_EQ(HttpSSLPost(kHost, 8443, "/proxied", "{}", 1), "error");
  machine.WriteDescription(nlohmann::json{
      {"internetProxy", {{"server", proxy}, {"bypass", "<local>;" + std::string(kHost)}}}});
  EXPECT_EQ(HttpSSLPost(kHost, 8443, "/proxied", "{}", 1), "{}");
  close(refusing);
}

TEST(HttpResponseTest, ParsesTheStatusLineAndHeaders) {
  kovo::winhttp::HttpResponse response;
  const std::wstring text =
      L"HTTP/1.1 302 Moved Temporarily\r\nLocation: https://a/zh-cn/\r\nX-Tight:value\r\n"
      L"no colon here\r\n\r\n";
  // rawHeaders is sized in bytes, so the character count is multiplied by the width of wchar_t. No
  // terminating null is copied, so the parser has to stop at the size.
  response.rawHeaders.resize(text.size() * sizeof(wchar_t));
  std::memcpy(response.rawHeaders.data(), text.data(), response.rawHeaders.size());
  response.ParseHeaders();
  EXPECT_EQ(response.version, L"HTTP/1.1");
  EXPECT_EQ(response.statusCode, L"302");
  EXPECT_EQ(response.reason, L"Moved Temporarily");
  EXPECT_EQ(response.headers[L"Location"], L"https://a/zh-cn/");
  // The value starts two characters after the colon, whatever the skipped character is.
  // "X-Tight:value" therefore loses its "v".
  EXPECT_EQ(response.headers[L"X-Tight"], L"alue") << "the blank after the colon is assumed";
  // The line without a colon adds no entry. The lookups above do not change the count, as both
  // names are present.
  EXPECT_EQ(response.headers.size(), 2u);
}

}  // namespace
}  // namespace telemetrylink
