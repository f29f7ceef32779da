/*
 * Tests a foreign statement by preparing it on an in-memory database that holds the live file's
 * table definitions but none of its rows. TableDefinitions reads those definitions, and
 * CheckHostStatement replays them before it installs Authorize, which SQLite calls for each
 * operation while it compiles the text. Expectation carries the wanted kind and table into that
 * callback and brings back whether the operation was met. The rest of the text and, for a new
 * table, its first column are looked at after the callback is removed.
 */
#include "statement_check.h"

#include <sqlite3.h>
#include <strings.h>

#include <memory>
#include <vector>

#include "plat/text.h"

namespace {

struct DatabaseCloser {
  // sqlite3_close does not close a connection that still has unfinalized statements, so statements
  // must be finalized before their Database goes out of scope.
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct Expectation {
  StatementKind kind;
  std::string table;
  bool sawOperation = false;
};

// SQLite compares table names without regard to ASCII case, so this does too. A null name, which
// the authorizer may pass, matches nothing.
bool SameName(const char* a, const std::string& b) {
  return a != nullptr && strcasecmp(a, b.c_str()) == 0;
}

// Everything is refused but the one operation the action names: no reads, no functions, no
// attach, pragma, transaction, trigger, view or index, no other table.
int Authorize(void* context, int action, const char* first, const char*, const char* database,
              const char*) {
  auto* expected = static_cast<Expectation*>(context);
  const bool mainDatabase = database == nullptr || strcasecmp(database, "main") == 0;
  switch (action) {
    case SQLITE_INSERT:
      if (expected->kind == StatementKind::InsertInto && mainDatabase &&
          SameName(first, expected->table)) {
        expected->sawOperation = true;
        return SQLITE_OK;
      }
      // A CREATE TABLE records itself in the schema table.
      if (expected->kind == StatementKind::CreateTable && mainDatabase &&
          SameName(first, "sqlite_master"))
        return SQLITE_OK;
      // A denial makes sqlite3_prepare_v2 fail, so the statement is refused before any of it can
      // run.
      return SQLITE_DENY;
    case SQLITE_UPDATE:
    case SQLITE_READ:
      // ... and fills in its row there.
      return expected->kind == StatementKind::CreateTable && mainDatabase &&
                     SameName(first, "sqlite_master")
                 ? SQLITE_OK
                 : SQLITE_DENY;
    case SQLITE_CREATE_TABLE:
      if (expected->kind == StatementKind::CreateTable && mainDatabase &&
          SameName(first, expected->table)) {
        expected->sawOperation = true;
        return SQLITE_OK;
      }
      return SQLITE_DENY;
    // Catches, among others, SQLITE_SELECT and SQLITE_FUNCTION: INSERT INTO t SELECT ... and a
    // value such as random() end here.
    default:
      return SQLITE_DENY;
  }
}

struct TableDefinition {
  std::string name;
  std::string sql;
};

// The CREATE TABLE texts of the live file's tables (none when it is missing or unreadable).
std::vector<TableDefinition> TableDefinitions(const std::string& path) {
  std::vector<TableDefinition> definitions;
  sqlite3* raw = nullptr;
  // Read-only, so a missing file is not created by the check; a path that is a symbolic link is
  // not opened.
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK) {
    // A failed open can still hand back a connection that has to be closed; closing null does
    // nothing.
    sqlite3_close(raw);
    return definitions;
  }
  Database db(raw);
  // Waits up to 5000 ms when another connection holds a lock, instead of failing at once.
  sqlite3_busy_timeout(db.get(), 5000);
  sqlite3_stmt* query = nullptr;
  // Rows without SQL text are left out, which keeps null out of the std::string built from that
  // column; SQLite's internal tables cannot be created by a statement.
  if (sqlite3_prepare_v2(
          db.get(),
          "SELECT name, sql FROM sqlite_master WHERE type='table' AND sql IS NOT NULL "
          "AND name NOT LIKE 'sqlite_%'",
          -1, &query, nullptr) == SQLITE_OK) {
    while (sqlite3_step(query) == SQLITE_ROW)
      definitions.push_back({reinterpret_cast<const char*>(sqlite3_column_text(query, 0)),
                             reinterpret_cast<const char*>(sqlite3_column_text(query, 1))});
  }
  sqlite3_finalize(query);
  return definitions;
}

// Preparing blanks, a comment or a lone semicolon succeeds without giving a statement, so each
// such piece is skipped until the text ends. A real statement or a syntax error gives false.
bool OnlyBlanksAndComments(sqlite3* db, const char* tail) {
  while (tail != nullptr && *tail != '\0') {
    sqlite3_stmt* next = nullptr;
    const char* after = nullptr;
    if (sqlite3_prepare_v2(db, tail, -1, &next, &after) != SQLITE_OK || next != nullptr) {
      sqlite3_finalize(next);
      return false;
    }
    // Without progress the loop would prepare the same text forever.
    if (after == tail)
      break;
    tail = after;
  }
  return true;
}

// The name of the first column of `table` in `db`; empty when it has none.
std::string FirstColumn(sqlite3* db, const std::string& table) {
  std::string first;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?) WHERE cid = 0", -1, &query,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text(query, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(query) == SQLITE_ROW)
      first = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
  }
  sqlite3_finalize(query);
  return first;
}

}  // namespace

StatementVerdict CheckHostStatement(const std::string& schemaOf, StatementKind kind,
                                    const std::wstring& table, const std::wstring& statement,
                                    std::wstring* why) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(raw);
    *why = L"no in-memory database";
    return StatementVerdict::Refused;
  }
  Database db(raw);
  Expectation expected{kind, plat::ToUtf8(table)};
  bool tableExists = false;
  for (const TableDefinition& definition : TableDefinitions(schemaOf)) {
    if (SameName(definition.name.c_str(), expected.table)) {
      tableExists = true;
      // Left out of the copy so that the new definition compiles as if its table did not exist
      // yet.
      if (kind == StatementKind::CreateTable)
        continue;
    }
    // A definition that fails to replay is simply absent from the copy; an INSERT into that table
    // then fails to prepare and is refused.
    sqlite3_exec(db.get(), definition.sql.c_str(), nullptr, nullptr, nullptr);
  }
  if (kind == StatementKind::InsertInto && !tableExists)
    return StatementVerdict::TableMissing;

  // Installed only after the definitions are replayed, since Authorize would deny the creation of
  // every table but the expected one.
  sqlite3_set_authorizer(db.get(), &Authorize, &expected);
  const std::string text = plat::ToUtf8(statement);
  sqlite3_stmt* prepared = nullptr;
  const char* tail = nullptr;
  const int prepare = sqlite3_prepare_v2(db.get(), text.c_str(), -1, &prepared, &tail);
  // Declared after db and so destroyed before it: the statement is finalized before the connection
  // closes, on each return path.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(prepared, &sqlite3_finalize);
  if (prepare != SQLITE_OK) {
    *why = plat::FromUtf8(sqlite3_errmsg(db.get()));
    return StatementVerdict::Refused;
  }
  if (prepared == nullptr) {
    *why = L"no statement";
    return StatementVerdict::Refused;
  }
  // Removed before the next steps because their own statements would pass through Authorize too:
  // the query in FirstColumn would be denied, and the tail could alter sawOperation.
  sqlite3_set_authorizer(db.get(), nullptr, nullptr);
  if (!OnlyBlanksAndComments(db.get(), tail)) {
    *why = L"more than one statement";
    return StatementVerdict::Refused;
  }
  if (!expected.sawOperation) {
    *why = kind == StatementKind::CreateTable ? L"not a CREATE TABLE of the named table"
                                              : L"not an INSERT INTO the named table";
    return StatementVerdict::Refused;
  }
  // Every table begins with the time of its rows: the packaging's age check reads it, and a
  // table without it would make the whole file count as damaged and be rebuilt empty.
  if (kind == StatementKind::CreateTable) {
    // Creates the table in the copy so that its columns can be read back; an INSERT is only
    // prepared, not stepped. If the step fails, FirstColumn returns an empty name and the
    // statement is refused.
    sqlite3_step(prepared);
    if (strcasecmp(FirstColumn(db.get(), expected.table).c_str(), "datetime") != 0) {
      *why = L"the table does not begin with a datetime column";
      return StatementVerdict::Refused;
    }
  }
  return StatementVerdict::Accepted;
}
