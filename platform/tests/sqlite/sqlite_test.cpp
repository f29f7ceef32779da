// Databases opened by Windows path through the layer's default VFS are the files at the machine's
// host paths, shared with the sqlite3 tool and with other processes of the machine.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "run_program.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

// Runs the sqlite3 tool as a separate process. Standard error is appended to the result, so a
// warning breaks an exact comparison even when the exit status is 0.
std::string RunTool(const std::string& database, const std::string& sql) {
  const plat::testing::ProgramRun run = plat::testing::RunProgram({"sqlite3", database, sql});
  EXPECT_EQ(run.status, 0) << run.output << run.errors;
  return run.output + run.errors;
}

// A failure is recorded but does not stop the test. The message stays null on success, which
// sqlite3_free accepts.
void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK)
      << (message != nullptr ? message : "") << " in " << sql;
  sqlite3_free(message);
}

class SqliteTest : public ::testing::Test {
 protected:
  // Writing the placeholder gives the database a folder to live in, since SQLite creates a missing
  // file but not a missing folder.
  void SetUp() override { machine_.WriteFile("drive_c/ProgramData/KOVO/.keep", ""); }
  std::string HostDatabase() const { return machine_.Path("drive_c/ProgramData/KOVO/t.db"); }
  plat::testing::TempMachine machine_;
};

TEST_F(SqliteTest, AWindowsPathOpensTheFileAtTheMachinesHostPath) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("C:\\ProgramData\\KOVO\\t.db", &db), SQLITE_OK);
  Exec(db, "CREATE TABLE t(label TEXT, n INTEGER); INSERT INTO t VALUES('layer', 1)");
  // Compared before the close, because the returned name belongs to the connection.
  EXPECT_STREQ(sqlite3_db_filename(db, "main"), HostDatabase().c_str());
  sqlite3_close(db);
  EXPECT_EQ(RunTool(HostDatabase(), "SELECT label, n FROM t"), "layer|1\n");

  // The tool's row is seen through the layer: by another spelling of the name, through the
  // UTF-16 call, and by the host path itself.
  RunTool(HostDatabase(), "INSERT INTO t VALUES('tool', 2)");
  // Differs from the created name only in case. sqlite3_open16 may create a missing file, so a
  // case-sensitive lookup would open an empty database and the prepare below would fail for want
  // of table t.
  const std::u16string wide = u"c:\\programdata\\kovo\\T.DB";
  const std::string host = HostDatabase();
  for (int way = 0; way < 3; ++way) {
    db = nullptr;
    // Without SQLITE_OPEN_CREATE, ways 0 and 2 fail on a path that does not resolve instead of
    // making a new database.
    const int opened =
        way == 0 ? sqlite3_open_v2("C:/ProgramData/Kovo/t.db", &db, SQLITE_OPEN_READWRITE, nullptr)
        : way == 1 ? sqlite3_open16(wide.c_str(), &db)
                   : sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    ASSERT_EQ(opened, SQLITE_OK) << way;
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK)
        << way << " " << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 2) << way;
    // A statement left unfinalized would make sqlite3_close return SQLITE_BUSY and keep the
    // connection open.
    sqlite3_finalize(count);
    sqlite3_close(db);
  }
  // No file of that literal name was made in the host's current folder.
  EXPECT_NE(access("C:\\ProgramData\\KOVO\\t.db", F_OK), 0);
}

TEST_F(SqliteTest, AMissingFolderFailsTheOpenAndMakesNoFile) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open("C:\\Nowhere\\t.db", &db), SQLITE_CANTOPEN);
  // A failed open can still hand back a handle, which must be closed; closing null does nothing.
  sqlite3_close(db);
  DWORD attributes = GetFileAttributesW(L"C:\\Nowhere");
  EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES);
}

TEST_F(SqliteTest, TwoProcessesWritingUnderOneMutexLoseNoRow) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("C:\\ProgramData\\KOVO\\t.db", &db), SQLITE_OK);
  Exec(db, "CREATE TABLE t(label TEXT, n INTEGER)");
  sqlite3_close(db);

  constexpr int kRows = 200;
  PROCESS_INFORMATION writers[2] = {};
  for (int i = 0; i < 2; ++i) {
    // For i = 0 this gives "sqlite_writer 200 w0". CreateProcessW may modify its command line,
    // hence a writable string.
    std::wstring line = L"sqlite_writer " + std::to_wstring(kRows) + L" w" + std::to_wstring(i);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &writers[i]))
        << GetLastError();
  }
  // Waiting starts only after both launches, so the writers can overlap.
  for (PROCESS_INFORMATION& writer : writers) {
    ASSERT_EQ(WaitForSingleObject(writer.hProcess, 60000), WAIT_OBJECT_0);
    // Starts nonzero so that a failed query cannot pass for a clean exit.
    DWORD exitCode = 1;
    EXPECT_TRUE(GetExitCodeProcess(writer.hProcess, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    CloseHandle(writer.hThread);
    CloseHandle(writer.hProcess);
  }
  // Counting distinct n per label means a repeated number cannot hide a lost row: each writer must
  // have left 200 different values.
  EXPECT_EQ(RunTool(HostDatabase(),
                    "SELECT label, count(DISTINCT n) FROM t GROUP BY label ORDER BY label"),
            "w0|200\nw1|200\n");
  EXPECT_EQ(RunTool(HostDatabase(), "PRAGMA integrity_check"), "ok\n");
}

}  // namespace
