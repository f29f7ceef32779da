// A machine with a network, the TLS test authority, a telemetry database and the upload server
// stand-in, reached through the machine's hosts table by the suite's own host names.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "hosts_table.h"
#include "temp_machine.h"
#include "tls_authority.h"
#include "upload_server.h"
#include "win32.h"

namespace telemetrylink::testing {

// The server certificate covers all five names, but SetUp gives a hosts entry to this one alone. A
// test that needs another host adds its own entry.
constexpr char kCustomHost[] = "upload.kovo.test";
constexpr char kGlobalHost[] = "global.kovo.test";
constexpr char kChinaHost[] = "china.kovo.test";
constexpr char kGlobalSite[] = "www.globalsite.test";
constexpr char kBlockedSite[] = "www.blockedsite.test";

// The size counts the terminating null in bytes: a text of three characters is stored as four
// times the width of wchar_t.
inline void SetText(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& text) {
  RegSetKeyValueW(root, key, name, REG_SZ, text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

inline void SetDword(const wchar_t* name, DWORD value) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\RURuvOziz", name, REG_DWORD, &value, 4);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Prepares what an upload needs before the test body runs: a connected network, a trusted server,
// the registry values that name it and its credential, and an upload folder. A derived class that
// overrides SetUp must call this one first.
class UploadFixture : public ::testing::Test {
 protected:
  // Describes a single connected adapter. A test can write another description later to take the
  // network away.
  plat::testing::TempMachine machine{
      nlohmann::json{{"network", {{{"name", "LAN"}, {"connected", true}}}}}};
  uploadserver::KeyAndCertificatePem authority = uploadserver::InstallTestAuthority(machine.root());
  std::unique_ptr<uploadserver::UploadServer> server;
  std::string folder = machine.Path("drive_c/ProgramData/Upload");

  void SetUp() override {
    // The folder has to exist before MakeDatabase runs, because SQLite creates a missing file but
    // not a missing directory.
    std::filesystem::create_directories(folder);
    uploadserver::ServerOptions options;
    options.storeFolder = machine.Path("server");
    options.certificate = uploadserver::IssueServerCertificate(
        authority, {kCustomHost, kGlobalHost, kChinaHost, kGlobalSite, kBlockedSite}, {});
    options.globalSiteHost = kGlobalSite;
    options.globalSiteRedirect = std::string("https://") + kGlobalSite + "/zh-cn/";
    options.blockedSiteHost = kBlockedSite;
    server = std::make_unique<uploadserver::UploadServer>(options);
    server->Start();
    // The port is known once the server has started. The entry leads the fixed port 8443 to it, so
    // BGSERVER_PORT below must stay equal to this number.
    uploadserver::AddHostsEntries(machine.root(), server->port(),
                                  {std::string(kCustomHost) + ":8443"});
    // The debug-mode server that the usage plug-in names.
    SetText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\RURuvOziz", L"BGSERVER_URL",
            plat::FromUtf8(kCustomHost));
    SetDword(L"BGSERVER_PORT", 8443);
    SetText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\TelemetryLinkV2", L"UploadCredential",
            L"dGVzdDp0ZXN0");
  }

  // A database with `rows` UserBehavior rows whose `edid` holds `padding` bytes.
  std::string MakeDatabase(const std::string& name, int rows, size_t padding = 8) {
    const std::string path = folder + "/" + name;
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // BEGIN puts all inserts into one transaction, which spares a commit per row when a test asks
    // for thousands. The table has five columns, so the export leaves its other fields empty.
    sqlite3_exec(db,
                 "CREATE TABLE UserBehavior(datetime TEXT, guid TEXT, model_name TEXT, freq "
                 "INTEGER, edid TEXT); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO UserBehavior VALUES('2024-03-05 07:08:09', 'G', 'M', ?1, ?2)",
                       -1, &insert, nullptr);
    for (int i = 0; i < rows; ++i) {
      // The row number comes before the padding, so values differ and are slightly longer than
      // asked: row 12 with padding 8 gives "12eeeeeeee", ten bytes.
      const std::string value = std::to_string(i) + std::string(padding, 'e');
      sqlite3_bind_int(insert, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text, since value is gone at the end of this pass.
      sqlite3_bind_text(insert, 2, value.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    // Finalizing comes before closing, because sqlite3_close refuses a connection that still has
    // open statements.
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // The file was created through the host path, but the code under test expects the Windows path
    // to the same file.
    return "C:\\ProgramData\\Upload\\" + name;
  }
};

}  // namespace telemetrylink::testing
