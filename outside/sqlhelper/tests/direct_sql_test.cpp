// The SQL helper as the usage plug-in calls it: one statement per call on a machine path.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "plat/machine.h"
#include "plat/text.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

using DirectSQL = bool (*)(const wchar_t*, const wchar_t*, wchar_t*, uint32_t);

// Loads the helper library and calls its export through a function pointer, as a plug-in would,
// then checks the outcome over a separate SQLite connection. Each test asserts `run` first,
// because the constructor does not check the lookup.
class DirectSqlTest : public ::testing::Test {
 protected:
  DirectSqlTest() {
    module = LoadLibraryW(plat::ToWindowsPath(KVSQLHELPER_PATH).c_str());
    run = ProcAs<DirectSQL>(GetProcAddress(module, "KVSQL_DirectSQL"));
  }
  ~DirectSqlTest() override { FreeLibrary(module); }

  bool Run(const std::wstring& statement, std::wstring* error = nullptr) {
    // Starts non-empty, so an empty error afterwards proves that the helper cleared the buffer.
    wchar_t buffer[512] = L"x";
    const bool ran = run(kDatabase, statement.c_str(), buffer, 512);
    if (error != nullptr)
      *error = buffer;
    return ran;
  }

  // Opens the host path of the file that kDatabase names. The result is -1 when the query gives no
  // row or cannot be prepared, which keeps a missing table apart from an empty one (0).
  int Count(const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(machine.Path("drive_c/ProgramData/t.db").c_str(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    const int count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
  }

  static constexpr const wchar_t* kDatabase = L"C:\\ProgramData\\t.db";
  plat::testing::TempMachine machine;
  HMODULE module = nullptr;
  DirectSQL run = nullptr;
};

}  // namespace

TEST_F(DirectSqlTest, RunsOneStatementOnTheMachinePath) {
  ASSERT_NE(run, nullptr);
  // SQLite creates a missing database file but not its folder, so ProgramData gets a file first.
  machine.WriteFile("drive_c/ProgramData/.keep", "");
  std::wstring error;
  ASSERT_TRUE(Run(L"CREATE TABLE t (a INTEGER, b TEXT);", &error)) << plat::ToUtf8(error);
  EXPECT_EQ(error, L"");
  EXPECT_TRUE(Run(L"INSERT INTO t (a, b) VALUES (1, 'It''s') -- a comment"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM t WHERE b = 'It''s'"), 1);
}

TEST_F(DirectSqlTest, MoreThanOneStatementRunsNone) {
  ASSERT_NE(run, nullptr);
  machine.WriteFile("drive_c/ProgramData/.keep", "");
  ASSERT_TRUE(Run(L"CREATE TABLE t (a INTEGER)"));
  // The third text has a tail that does not even prepare, which is refused like a valid second
  // statement. The count of 0 below shows that no insert ran and that the table was not dropped.
  for (const wchar_t* text : {L"INSERT INTO t VALUES (1); DROP TABLE t",
                              L"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)",
                              L"INSERT INTO t VALUES (1); garbage"}) {
    std::wstring error;
    EXPECT_FALSE(Run(text, &error)) << plat::ToUtf8(text);
    EXPECT_NE(error, L"");
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM t"), 0);
  std::wstring error;
  EXPECT_FALSE(Run(L"INSERT INTO missing VALUES (1)", &error));
  EXPECT_EQ(error, L"no such table: missing");
  // Blanks prepare without an error but yield no statement, which the helper reports as a failure.
  EXPECT_FALSE(Run(L"   ", &error));
}
