// The transport and the probe client against the upload server stand-in over TLS, with the
// machine's hosts table and TLS roots: nothing turns a check off.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <tuple>

#include "hosts_table.h"
#include "http_client.h"
#include "https_transport.h"
#include "temp_machine.h"
#include "tls_authority.h"
#include "upload_server.h"

namespace telemetrylink {
namespace {

using uploadserver::Fault;
using uploadserver::FaultKind;

// The certificate, the hosts entries and the requests have to agree on this name. The timeout test
// spells it again as a wide literal, which must be changed along with it.
constexpr char kHost[] = "upload.kovo.test";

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

TEST_F(TransportTest, CertificatesOfAnotherNameOrAuthorityAreRefusedBeforeAnyRequest) {
  const uploadserver::KeyAndCertificatePem stranger = uploadserver::MakeTlsAuthority("Stranger");
  // Each certificate breaks one rule and keeps the other: the first has the trusted authority but
  // another host name, the second has the right name but an unknown authority.
  const uploadserver::KeyAndCertificatePem certificates[] = {
      uploadserver::IssueServerCertificate(authority, {"other.kovo.test"}, {}),
      uploadserver::IssueServerCertificate(stranger, {kHost}, {"127.0.0.1"}),
  };
  for (const auto& certificate : certificates) {
    RestartWith(certificate);
    EXPECT_EQ(HttpSSLPost(kHost, 8443, "/api/FS/V2/upload", "{}", 1), "error");
    // The restarted server has its own empty record, so no entry means that the client gave up
    // during the TLS handshake and sent neither headers nor body.
    EXPECT_TRUE(server->Requests().empty());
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

TEST_F(TransportTest, AStalledServerTimesOut) {
  server->Inject({FaultKind::kStall, "/stall", "", 0, 1});
  HINTERNET session = WinHttpOpen(L"test", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
  // The values are milliseconds for resolving, connecting, sending and receiving. The short 300
  // for receiving keeps the test quick, and setting it is why this test calls WinHTTP directly.
  ASSERT_TRUE(WinHttpSetTimeouts(session, 1000, 1000, 1000, 300));
  HINTERNET connection = WinHttpConnect(session, L"upload.kovo.test", 8443, 0);
  HINTERNET request = WinHttpOpenRequest(connection, L"POST", L"/stall", nullptr, nullptr, nullptr,
                                         WINHTTP_FLAG_SECURE);
  // The exchange runs on its own thread so that this one can wait for the server to report the
  // stall.
  auto sent = std::async(std::launch::async, [&] {
    const BOOL sentOk = WinHttpSendRequest(request, nullptr, 0, const_cast<char*>("x"), 1, 1, 0);
    const BOOL receivedOk = sentOk && WinHttpReceiveResponse(request, nullptr);
    // The last error belongs to the thread that made the calls, so it has to be read here and not
    // after get().
    return std::make_tuple(sentOk, receivedOk, GetLastError());
  });
  ASSERT_TRUE(server->WaitForStalls(1));
  const auto [sendOk, receiveOk, error] = sent.get();
  EXPECT_TRUE(sendOk) << "the request left; the reply never came";
  EXPECT_FALSE(receiveOk);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT));
  // Handles are closed from the inside out: the request, its connection, then the session.
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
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
