// Rows through the host program into the database file: their types, hostile rows and
// statements, two processes at once, and a writer that died holding the mutex.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "run_program.h"
#include "usage_machine.h"

using usagetest::Find;
using usagetest::Matching;
using usagetest::UsageMachine;

namespace {

const std::string kDatabase = "C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\BrisvelSkarn_v1.5.db";

// Reads the file directly, without the plug-in, and read-only, so a check can neither create the
// database nor change it. Columns are joined with "|", as in "81|ok". A failed open or a bad
// statement gives an empty list, which differs from a count of "0".
std::vector<std::string> Query(const UsageMachine& machine, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(machine.HostPath(kDatabase).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands out a handle even when the open fails, and it has to be closed too.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  // The statement stays null when preparing failed, for instance because a table is missing; the
  // loop is then skipped, and finalizing null does nothing.
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      // A NULL column yields a null pointer, which std::string must not be given; it appears as
      // empty text, the same as an empty string.
      row += (i == 0 ? "" : "|") +
             std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// Builds the words of one InsertData message with two columns. The value is passed on as written,
// so a text must bring its own SQL quotes: "'after'" is a text, while a bare 79 is a number. The
// name2 pair goes first as column 0 and defaults to freq 79; the tested pair is column 1.
std::string Row(const std::string& table, const std::string& name, const std::string& value,
                const std::string& name2 = "freq", const std::string& value2 = "79") {
  return "Cmd=s:InsertData TableName=s:\"" + table + "\" Count=i:2 Columns.0.Name=s:\"" + name2 +
         "\" Columns.0.Value=s:\"" + value2 + "\" Columns.1.Name=s:\"" + name +
         "\" Columns.1.Value=s:\"" + value + "\"";
}

// The "result=" line of each --send, in order, marked when the reply says the row was stored.
std::vector<std::string> Results(const std::vector<std::string>& lines) {
  std::vector<std::string> results;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("result=", 0) != 0)
      continue;
    // The reply's CommandResult is looked for two lines below the result line; the bound keeps a
    // result at the end of the output from reading past it.
    const bool stored =
        i + 2 < lines.size() && lines[i + 2].find("CommandResult:  1") != std::string::npos;
    // "result=" and a code such as 0x80004005 make 7 + 10 = 17 characters; the rest of the line is
    // dropped.
    results.push_back(lines[i].substr(0, 17) + (stored ? " stored" : ""));
  }
  return results;
}

// Sorted by name, so the list can be compared as a whole.
const std::string kTables = "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name";

}  // namespace

TEST(UsageRowRoad, RowsKeepTheirTypesAndHostileRowsStoreNothingElse) {
  UsageMachine machine;
  struct Case {
    const char* name;
    std::string words;
    std::string expected;
    std::string reason = "";  // the refusal's line, when the request itself is refused
  };
  const Case cases[] = {
      {"the Part's row", Row("UserBehavior", "generic1", "'It's'"), "result=0x00000000 stored"},
      {"a statement inside one literal",
       Row("UserBehavior", "generic1", "'x'); ATTACH DATABASE 'e.db' AS e; --'"),
       "result=0x00000000 stored"},
      {"a quote-less text", Row("UserBehavior", "generic1", "It's"), "result=0x80004005",
       "the value of generic1 is not a literal: It's"},
      {"a second statement", Row("UserBehavior", "generic1", "1); DROP TABLE SysInfo; --"),
       "result=0x80004005", "the value of generic1 is not a literal: 1); DROP TABLE SysInfo; --"},
      {"a comment", Row("UserBehavior", "generic1", "79 -- x"), "result=0x80004005"},
      {"not a number", Row("UserBehavior", "generic1", "1e5"), "result=0x80004005",
       "the value of generic1 is not a literal: 1e5"},
      {"a column that is a statement",
       Row("UserBehavior", "generic1) VALUES (1); DROP TABLE SysInfo; --", "1"),
       "result=0x80004005",
       "the column name generic1) VALUES (1); DROP TABLE SysInfo; -- is not a plain name"},
      {"a table that is a statement", Row("UserBehavior; DROP TABLE SysInfo", "generic1", "1"),
       "result=0x80004005", "the table name UserBehavior; DROP TABLE SysInfo is not a plain name"},
      {"an unknown table", Row("Nope", "generic1", "1"), "result=0x00000000"},
      {"an unknown column", Row("UserBehavior", "nocolumn", "1"), "result=0x00000000"},
      {"a refused row kind", Row("UserBehavior", "generic1", "'y'", "freq", "81"),
       "result=0x80004005"},
      {"an inventory row", Row("Pnel_SysInfo", "generic1", "'inv'", "freq", "'39'"),
       "result=0x00000000 stored"},
  };
  std::vector<std::string> arguments = {"--load", std::string(usagetest::kPlugin) + "@service",
                                        "--start", "--init"};
  for (const Case& c : cases) {
    arguments.push_back("--send");
    arguments.push_back(c.words);
  }
  arguments.push_back("--uninit");
  const std::vector<std::string> lines = machine.Host(arguments);
  const std::vector<std::string> results = Results(lines);
  ASSERT_EQ(results.size(), std::size(cases)) << ::testing::PrintToString(lines);
  for (size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i], cases[i].expected) << cases[i].name;
  for (const Case& c : cases) {
    const bool refused =
        c.reason.empty() || Find(lines, "log 4 [DoInsertData] Refused: " + c.reason) >= 0;
    EXPECT_TRUE(refused) << c.name << ": " << c.reason;
  }

  EXPECT_EQ(
      Query(machine, "SELECT guid, model_name, freq, typeof(freq), generic1 FROM UserBehavior"),
      (std::vector<std::string>{"6F1C2B7E-4A0D-4E8B-9C52-3D7A91E0B4F6|M1|79|integer|It's",
                                "6F1C2B7E-4A0D-4E8B-9C52-3D7A91E0B4F6|M1|79|integer|x'); ATTACH "
                                "DATABASE 'e.db' AS e; --"}));
  EXPECT_EQ(Query(machine, kTables),
            (std::vector<std::string>{"GameLibrary", "Peripheral", "Pnel_SysInfo", "SysInfo",
                                      "UserBehavior"}));
  EXPECT_GE(Find(lines, "log 3 [DoSQLCommand] error message: no such table: Nope"), 0);
  EXPECT_GE(Find(lines, "freq: 81 is in black list"), 0);
  // The inventory table's versions are logged by the same words as SysInfo's.
  for (const char* version :
       {"VXservice_version = NA", "QLservice_version = NA", "Omaha_version = NA"})
    EXPECT_GE(Find(lines, std::string("[DoInsertData] [Pnel_SysInfo] ") + version), 0) << version;
}

// The columns the plug-in fills itself differ by table: the device identity's column name, the
// model, brand and part number, the versions; a sender may replace only datetime, guid and
// model_name.
TEST(UsageRowRoad, EachTableGetsTheColumnsThePlugInFillsItself) {
  nlohmann::json description = usagetest::BaseDescription();
  description["wmi"]["ROOT\\CIMV2"]["Win32_ComputerSystem"] = {
      {{"OEMStringArray", {"a", "b", "c", "d", "5B20-PART"}}}};
  UsageMachine machine(description);
  const std::string guid = "6F1C2B7E-4A0D-4E8B-9C52-3D7A91E0B4F6";
  const struct {
    const char* table;
    std::string words;
    std::string query;
    std::string expected;
  } cases[] = {
      {"SysInfo", Row("SysInfo", "smart_health", "'ok'"),
       "SELECT datetime <> '', guid, model_name, brand, \"73pn\", app_version, VXservice_version, "
       "QLservice_version, Omaha_version, smart_health FROM SysInfo",
       "1|" + guid + "|M1|QYV|5B20-PART|1.2.3|NA|NA|NA|ok"},
      {"Pnel_SysInfo", Row("Pnel_SysInfo", "generic1", "'p'"),
       "SELECT datetime <> '', guid, model_name, app_version, vxservice_version, "
       "qlservice_version, omaha_version, generic1 FROM Pnel_SysInfo",
       "1|" + guid + "|M1|1.2.3|NA|NA|NA|p"},
      {"GameLibrary", Row("GameLibrary", "brand", "'X'"),
       "SELECT datetime <> '', guid_generic, model_name, brand, \"73pn\" FROM GameLibrary",
       "1|" + guid + "|M1|QYV|5B20-PART"},
      {"Peripheral", Row("Peripheral", "Category", "'mouse'"),
       "SELECT datetime <> '', host_guid, VX_Ver, Category FROM Peripheral",
       "1|" + guid + "|NA|mouse"},
      {"UserBehavior", Row("UserBehavior", "model_name", "'M9'"),
       "SELECT datetime <> '', guid, model_name FROM UserBehavior", "1|" + guid + "|M9"},
  };
  std::vector<std::string> arguments = {"--load", std::string(usagetest::kPlugin) + "@service",
                                        "--start", "--init"};
  for (const auto& c : cases) {
    arguments.push_back("--send");
    arguments.push_back(c.words);
  }
  arguments.push_back("--uninit");
  const std::vector<std::string> lines = machine.Host(arguments);
  for (const auto& c : cases)
    EXPECT_EQ(Query(machine, c.query), std::vector<std::string>{c.expected}) << c.table;
  EXPECT_GE(Find(lines, "[DoInsertData] Caution: brand is assgined automatically!"), 0);
}

TEST(UsageRowRoad, StatementsOfOtherPlugInsRunOnlyWhenTheyAreTheOneTheyClaim) {
  UsageMachine machine;
  const auto sql = [](const std::string& action, const std::string& table,
                      const std::string& statement) {
    return "Cmd=s:SQLCommand Action=s:" + action + " TableName=s:\"" + table +
           "\" SQLCommand=s:\"" + statement + "\"";
  };
  const std::string attach = machine.root() + "/evil.db";
  const std::vector<std::string> sends = {
      sql("InsertData", "UserBehavior",
          "INSERT INTO UserBehavior (freq, generic1) VALUES (81, 'ok')"),
      sql("CreateTable", "Mine", "CREATE TABLE Mine (datetime Datetime, a integer)"),
      sql("InsertData", "UserBehavior",
          "INSERT INTO UserBehavior (freq) VALUES (1); DROP TABLE SysInfo"),
      sql("CreateTable", "SysInfo", "DROP TABLE SysInfo"),
      sql("CreateTable", "x", "ATTACH DATABASE '" + attach + "' AS e"),
      sql("InsertData", "UserBehavior", "INSERT INTO SysInfo (freq) VALUES (47)"),
      sql("InsertData", "UserBehavior", "PRAGMA writable_schema=ON"),
      sql("Other", "UserBehavior", "INSERT INTO UserBehavior (freq) VALUES (1)"),
      sql("CreateTable", "NoTime", "CREATE TABLE NoTime (a integer, datetime Datetime)"),
  };
  std::vector<std::string> arguments = {"--load", std::string(usagetest::kPlugin) + "@service",
                                        "--start", "--init"};
  for (const std::string& send : sends) {
    arguments.push_back("--send");
    arguments.push_back(send);
  }
  const std::vector<std::string> lines = machine.Host(arguments);
  const std::vector<std::string> results = Results(lines);
  ASSERT_EQ(results.size(), sends.size()) << ::testing::PrintToString(lines);
  EXPECT_EQ(results[0], "result=0x00000000 stored");
  EXPECT_EQ(results[1], "result=0x00000000 stored");
  for (size_t i = 2; i < results.size(); ++i)
    EXPECT_EQ(results[i], "result=0x80004005") << sends[i];
  EXPECT_EQ(Matching(lines, "[DoSQLCommand] refused a statement of another plug-in").size(), 7u);
  EXPECT_GE(Find(lines,
                 "refused a statement of another plug-in: the table does not begin with a "
                 "datetime column"),
            0);
  EXPECT_FALSE(std::filesystem::exists(attach));
  EXPECT_EQ(Query(machine, "SELECT freq, generic1 FROM UserBehavior"),
            (std::vector<std::string>{"81|ok"}));
  EXPECT_EQ(Query(machine, "SELECT COUNT(*) FROM SysInfo"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Query(machine, kTables).size(), 6u);
}

// Statements that are sound but fail or wait where they run are answered by the road itself:
// the check meets the schema the statement meets, under the mutex and after the file is made.
TEST(UsageRowRoad, SoundStatementsOfOtherPlugInsMeetTheSchemaTheyRunOn) {
  UsageMachine machine;
  const auto sql = [](const std::string& action, const std::string& table,
                      const std::string& statement) {
    return "Cmd=s:SQLCommand Action=s:" + action + " TableName=s:\"" + table +
           "\" SQLCommand=s:\"" + statement + "\"";
  };
  const std::vector<std::string> lines = machine.Host(
      {"--load", std::string(usagetest::kPlugin) + "@service", "--start", "--init", "--send",
       sql("CreateTable", "UserBehavior", "CREATE TABLE UserBehavior (datetime Datetime)"),
       "--send", sql("InsertData", "Missing", "INSERT INTO Missing (a) VALUES (1)"), "--remove",
       kDatabase, "--send",
       sql("InsertData", "UserBehavior", "INSERT INTO UserBehavior (freq) VALUES (81)"),
       "--uninit"});
  const std::string all = ::testing::PrintToString(lines);
  ASSERT_GE(Find(lines, "removed " + kDatabase), 0) << all;
  EXPECT_EQ(Results(lines), (std::vector<std::string>{"result=0x00000000", "result=0x00000000",
                                                      "result=0x00000000 stored"}))
      << all;
  // The existing table: the library's own words, no probe.
  EXPECT_GE(Find(lines,
                 "CreateTable failed: [DoSQLCommand] error message: table "
                 "UserBehavior already exists"),
            0);
  EXPECT_GE(Find(lines, "errorMessage:  table UserBehavior already exists"), 0) << all;
  // The missing table: one level-3 line of the probe, no reply.
  EXPECT_EQ(Matching(lines, "log 3 [DoSQLCommand] error message: no such table: Missing").size(),
            1u);
  EXPECT_EQ(Find(lines, "refused a statement of another plug-in"), -1) << all;
  // The missing file: made again with its tables, then the row.
  EXPECT_EQ(Query(machine, "SELECT freq FROM UserBehavior"), (std::vector<std::string>{"81"}));
  EXPECT_EQ(Query(machine, kTables).size(), 5u);
}

TEST(UsageRowRoad, TwoProcessesShareTheFileUnderTheMutexAndADeadHolderDoesNotBlock) {
  UsageMachine machine;
  // The service instance makes the file; then one process per instance inserts 1,000 rows.
  machine.Host({"--load", std::string(usagetest::kPlugin) + "@service", "--start", "--uninit"});
  std::vector<std::string> serviceLines, userLines;
  const auto run = [&](const char* instance, const char* kind, std::vector<std::string>* lines) {
    std::vector<std::string> arguments = {"--load", std::string(usagetest::kPlugin) + instance,
                                          "--start", "--init"};
    for (int i = 0; i < 1000; ++i) {
      arguments.push_back("--send");
      arguments.push_back(Row("UserBehavior", "generic1", std::string("'") + kind + "'"));
    }
    arguments.push_back("--uninit");
    *lines = machine.Host(arguments);
  };
  std::thread service(run, "@service", "service", &serviceLines);
  std::thread user(run, "@user", "user", &userLines);
  service.join();
  user.join();
  EXPECT_EQ(Query(machine, "SELECT generic1, COUNT(*) FROM UserBehavior GROUP BY generic1"),
            (std::vector<std::string>{"service|1000", "user|1000"}));
  EXPECT_EQ(Find(serviceLines, "Failed to enter"), -1);
  EXPECT_EQ(Find(userLines, "Failed to enter"), -1);

  const std::string holder = std::string(KOVO_BUILD_DIR) + "/telemetry/tests/usage_mutex_holder";
  plat::testing::RunOptions onTheMachine;
  onTheMachine.environment = {{"KOVO_MACHINE", machine.root()}};
  ASSERT_EQ(plat::testing::RunProgram({holder}, onTheMachine).status, 0);
  const std::vector<std::string> after =
      machine.Host({"--load", std::string(usagetest::kPlugin) + "@service", "--start", "--init",
                    "--send", Row("UserBehavior", "generic1", "'after'"), "--uninit"});
  EXPECT_EQ(Results(after), (std::vector<std::string>{"result=0x00000000 stored"}));
  EXPECT_EQ(Query(machine, "SELECT COUNT(*) FROM UserBehavior WHERE generic1 = 'after'"),
            (std::vector<std::string>{"1"}));
}
