// Server choice over the machine's hosts table with certificate checks on: the one-day record,
// the region checks, and the hosts each case reaches, with the clock set where the case needs it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "file_status_controller.h"
#include "plat/clock.h"
#include "server_choice.h"
#include "upload_job_fixture.h"

namespace telemetrylink::testing {
namespace {

using uploadserver::FaultKind;

// A loopback port that refuses connections while the object lives.
class RefusingPort {
 public:
  // Port 0 lets the system pick a free port, and getsockname reads it back. The socket is bound
  // but never listens, so connections are refused while the port stays reserved.
  RefusingPort() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(socket_); }
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

struct Case {
  const char* name;
  int64_t recordAge;  // seconds; INT64_MIN: no record
  DWORD recordCode;
  std::string geo;
  const char* nation;
  const char* zone;
  bool globalUp;
  bool blockedUp;
  std::vector<std::string> hosts;  // in the order the server saw them
  DWORD recordAfter;               // 0: the record is left as it was
  int32_t status;
  DWORD autoUpdateStart = SERVICE_DISABLED;  // the time-zone updater's start type
  bool chinaFails = false;                   // the mainland-China host answers HTTP 500
};

// Puts test host names into the registry settings and lets Route map each name to the live server
// or to the refusing port. The code under test runs unchanged; the hosts table alone decides what
// it can reach.
class ServerChoiceTest : public UploadFixture {
 protected:
  RefusingPort refusing;

  void SetUp() override {
    UploadFixture::SetUp();
    DeleteValue(L"BGSERVER_URL");
    const wchar_t* settings = L"SOFTWARE\\KOVO\\TelemetryLinkV2";
    SetText(HKEY_LOCAL_MACHINE, settings, L"GlobalServer", plat::FromUtf8(kGlobalHost));
    SetText(HKEY_LOCAL_MACHINE, settings, L"ChinaServer", plat::FromUtf8(kChinaHost));
    SetText(HKEY_LOCAL_MACHINE, settings, L"GlobalSite",
            plat::FromUtf8(std::string("https://") + kGlobalSite + "/"));
    SetText(HKEY_LOCAL_MACHINE, settings, L"BlockedSite",
            plat::FromUtf8(std::string("https://") + kBlockedSite + "/"));
    SYSTEMTIME now{};
    now.wYear = 2024;
    now.wMonth = 3;
    now.wDay = 5;
    now.wHour = 12;
    // With a fixed clock, the record ages in the table do not depend on when the test runs.
    plat::FixLocalTime(now);
  }
  // The clock setting outlives the test object, so without the release later tests would inherit
  // the fixed time.
  void TearDown() override { plat::ReleaseClock(); }

  void Route(const Case& c) {
    // The entries of the previous row go first, for both ports; otherwise a host that changes from
    // up to down would be listed twice.
    uploadserver::RemoveHostsEntries(machine.root(), server->port());
    uploadserver::RemoveHostsEntries(machine.root(), refusing.port());
    // The China server and the global site are up in each row; only the global server and the
    // blocked site vary.
    std::vector<std::string> up = {std::string(kChinaHost) + ":8443",
                                   std::string(kGlobalSite) + ":443"};
    std::vector<std::string> down;
    (c.globalUp ? up : down).push_back(std::string(kGlobalHost) + ":8443");
    (c.blockedUp ? up : down).push_back(std::string(kBlockedSite) + ":443");
    uploadserver::AddHostsEntries(machine.root(), server->port(), up);
    uploadserver::AddHostsEntries(machine.root(), refusing.port(), down);
  }
};

TEST_F(ServerChoiceTest, RecordAndRegionChecksPickTheServer) {
  constexpr int64_t kNone = INT64_MIN;
  const std::string global = kGlobalHost, china = kChinaHost;
  const std::string site = kGlobalSite, blocked = kBlockedSite;
  const Case cases[] = {
      {"valid global record", 100, 3, "CN", "", "China Standard Time", true, true, {global}, 0, 2},
      {"china record, last valid second", 86'399, 2, "", "", "", true, true, {china}, 0, 2},
      {"china record, expired", 86'400, 2, "Unknown", "244", "", true, true, {global}, 3, 2},
      {"record from the future", -100, 2, "", "", "", true, true, {global}, 3, 2},
      {"no record, CN and its zone",
       kNone,
       0,
       "CN",
       "",
       "China Standard Time",
       true,
       true,
       {china},
       2,
       2},
      {"record 7 sends nothing first",
       100,
       7,
       "Unknown",
       "45",
       "China Standard Time",
       true,
       true,
       {china},
       2,
       2},
      {"lower-case cn is not CN",
       kNone,
       0,
       "cn",
       "45",
       "China Standard Time",
       false,
       true,
       {site, blocked},
       8,
       13},
      {"blocked site unreachable",
       kNone,
       0,
       "",
       "",
       "China Standard Time",
       false,
       false,
       {site, china},
       9,
       2},
      {"global down, other zone",
       kNone,
       0,
       "",
       "",
       "W. Europe Standard Time",
       false,
       true,
       {},
       6,
       13},
      {"region and zone Chinese, China fails",
       kNone,
       0,
       "CN",
       "",
       "China Standard Time",
       true,
       true,
       {china},
       0xE02,
       13,
       SERVICE_DISABLED,
       true},
      {"global down, auto-update on, Chinese zone",
       kNone,
       0,
       "",
       "",
       "China Standard Time",
       false,
       true,
       {china},
       4,
       2,
       SERVICE_DEMAND_START},
      {"as 4, China fails",
       kNone,
       0,
       "",
       "",
       "China Standard Time",
       false,
       true,
       {china},
       0xE04,
       13,
       SERVICE_AUTO_START,
       true},
      {"global down, auto-update on, other zone",
       kNone,
       0,
       "",
       "",
       "W. Europe Standard Time",
       false,
       true,
       {},
       5,
       13,
       SERVICE_DEMAND_START},
      {"blocked site unreachable, China fails",
       kNone,
       0,
       "",
       "",
       "China Standard Time",
       false,
       false,
       {site, china},
       0xE09,
       13,
       SERVICE_DISABLED,
       true},
  };
  MakeDatabase("route.db", 5);
  FileStatusController controller;
  controller.folder = "C:\\ProgramData\\Upload\\";
  const std::string name =
      controller.TransferDB2TXT("route.db", "C:\\ProgramData\\Upload\\route.db");
  const auto size = static_cast<int64_t>(ReadFile(folder + "/" + name).size());
  for (const Case& c : cases) {
    Route(c);
    const wchar_t* key = L"SOFTWARE\\KOVO\\RURuvOziz";
    DeleteValue(L"CdnResult");
    DeleteValue(L"CdnResultRecordTime");
    const int64_t now = machineTimeSeconds();
    if (c.recordAge != kNone) {
      SetDword(L"CdnResult", c.recordCode);
      const auto time = static_cast<ULONGLONG>(now - c.recordAge);
      RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, L"CdnResultRecordTime", REG_QWORD, &time, 8);
    }
    SetText(HKEY_CURRENT_USER, L"Control Panel\\International\\Geo", L"Nation",
            plat::FromUtf8(c.nation));
    SetText(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation",
            L"TimeZoneKeyName", plat::FromUtf8(c.zone));
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\tzautoupdate",
                    L"Start", REG_DWORD, &c.autoUpdateStart, 4);
    if (c.chinaFails)
      server->Inject({FaultKind::kHttpStatus, "/api/FS/", "", 500});
    controller.geo = c.geo;
    const size_t before = server->Requests().size();
    EXPECT_EQ(controller.UploadingTXTBySingleAPI(name, size, ""), c.status) << c.name;
    std::vector<std::string> hosts;
    const auto requests = server->Requests();
    for (size_t i = before; i < requests.size(); ++i)
      hosts.push_back(requests[i].host);
    EXPECT_EQ(hosts, c.hosts) << c.name;
    const CdnRecord record = readCdnResult();
    if (c.recordAfter != 0) {
      EXPECT_EQ(record.code, c.recordAfter) << c.name;
      EXPECT_FALSE(record.expired) << c.name;
    } else {
      EXPECT_EQ(record.code, c.recordCode) << c.name << ": the record is not rewritten";
    }
  }
}

// Steps over the limit by one second. 86,399,000 ms after writing, the record is still valid;
// 1,000 ms more makes exactly 86,400 seconds, which already counts as expired.
TEST_F(ServerChoiceTest, TheRecordExpiresWhenTheClockPassesOneDay) {
  ASSERT_TRUE(writeCdnResult(2));
  plat::AdvanceMachineClock(86'399'000);
  EXPECT_FALSE(readCdnResult().expired);
  plat::AdvanceMachineClock(1'000);
  EXPECT_TRUE(readCdnResult().expired);
}

// Pins the length limit at 254 characters, with 255 refused. A value that is too long, of another
// type or missing gives the text ERROR_READREG, so callers have to compare with that text and
// cannot tell the three cases apart.
TEST(RegistryStringTest, RefusesLongOrOtherValues) {
  plat::testing::TempMachine machine;
  const wchar_t* key = L"SOFTWARE\\KOVO\\RURuvOziz";
  SetText(HKEY_LOCAL_MACHINE, key, L"Short", L"value");
  SetText(HKEY_LOCAL_MACHINE, key, L"Fits", std::wstring(254, L'a'));
  SetText(HKEY_LOCAL_MACHINE, key, L"Long", std::wstring(255, L'a'));
  SetDword(L"Number", 5);
  EXPECT_EQ(readRegistryString(HKEY_LOCAL_MACHINE, key, L"Short"), "value");
  EXPECT_EQ(readRegistryString(HKEY_LOCAL_MACHINE, key, L"Fits"), std::string(254, 'a'));
  EXPECT_EQ(readRegistryString(HKEY_LOCAL_MACHINE, key, L"Long"), "ERROR_READREG");
  EXPECT_EQ(readRegistryString(HKEY_LOCAL_MACHINE, key, L"Number"), "ERROR_READREG");
  EXPECT_EQ(readRegistryString(HKEY_LOCAL_MACHINE, key, L"Missing"), "ERROR_READREG");
}

}  // namespace
}  // namespace telemetrylink::testing
