// The check of a database file before it is packed or uploaded.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "database_check.h"
#include "frame/base_zhf_plugin.h"
#include "frame/zhf_identities.h"
#include "plat/machine.h"
#include "temp_machine.h"

namespace {

class Logger final : public BaseZHFPlugin {
 public:
  Logger() : BaseZHFPlugin(&UsageStorePluginId, &ServiceRelayId, L"t", L"t", kVersion, 0) {}
  HRESULT Initialize() override { return 0; }
  HRESULT Uninitialize() override { return 0; }
  HRESULT Start() override { return 0; }
  HRESULT Stop() override { return 0; }
  HRESULT Uninstall() override { return 0; }
  uint32_t GetPluginFlagA() override { return 1; }
  uint32_t GetPluginFlagB() override { return 1; }
  uint32_t GetPluginMask() override { return 1; }
  uint32_t GetPluginFlagC() override { return 1; }
  static constexpr uint8_t kVersion[16] = {};
};

std::string LocalText(time_t at) {
  struct tm local {};
  localtime_r(&at, &local);
  char text[20];
  strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

class DatabaseCheck : public ::testing::Test {
 protected:
  void Make(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(machine.Path("drive_c/t.db").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_close(db);
  }
  bool Check(bool isCopy = true) { return CheckDBData(logger, kPath, isCopy); }

  static constexpr const wchar_t* kPath = L"C:\\t.db";
  plat::testing::TempMachine machine;
  Logger logger;
  const time_t now = time(nullptr);
};

}  // namespace

TEST_F(DatabaseCheck, AnyRowOlderThanNinetyDaysFailsAndTheCutoffItselfIsNotOlder) {
  struct Case {
    const char* name;
    std::vector<int64_t> ageSeconds;
    bool passes;
  };
  // The cutoff moves with the clock: 60 s of slack keep the "equal" row on its side of it.
  const Case cases[] = {
      {"89 days", {89 * 86400}, true},
      {"89 and 91 days", {89 * 86400, 91 * 86400}, false},
      {"just inside", {7776000 - 60}, true},
      {"no rows", {}, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(machine.Path("drive_c/t.db"));
    std::string sql = "CREATE TABLE UserBehavior (datetime Datetime, freq integer);";
    for (int64_t age : c.ageSeconds)
      sql += "INSERT INTO UserBehavior VALUES ('" + LocalText(now - age) + "', 79);";
    Make(sql);
    EXPECT_EQ(Check(), c.passes) << c.name;
  }
}

TEST_F(DatabaseCheck, FilesThatCannotBeReadFailAndAMissingCopyPassesUnmade) {
  EXPECT_TRUE(Check(true));
  EXPECT_FALSE(std::filesystem::exists(machine.Path("drive_c/t.db")));

  machine.WriteFile("drive_c/t.db", std::string(4096, 'x'));
  EXPECT_FALSE(Check(true)) << "not an SQLite file";

  std::filesystem::remove(machine.Path("drive_c/t.db"));
  Make("CREATE TABLE NoTime (a integer);");
  EXPECT_FALSE(Check()) << "a table without datetime";

  std::filesystem::remove(machine.Path("drive_c/t.db"));
  Make(
      "CREATE TABLE Mine (id integer PRIMARY KEY AUTOINCREMENT, datetime Datetime);"
      "INSERT INTO Mine (datetime) VALUES ('" +
      LocalText(now) +
      "');"
      "CREATE TABLE \"odd\"\"name\" (datetime Datetime);");
  EXPECT_TRUE(Check()) << "sqlite_sequence is SQLite's own; a quote in a table name is fine";
}
