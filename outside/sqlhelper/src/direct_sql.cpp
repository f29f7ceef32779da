// KvSQLHelper.dll: runs one SQL statement on a database file named by its Windows path. A text
// that holds more than one statement runs none of them, so that a value smuggled into a statement
// can never start a second one.
#include <sqlite3.h>

#include <cwchar>
#include <string>

#include "kovo/export.h"
#include "plat/machine.h"
#include "plat/text.h"

namespace {

// Copies the message into the caller's buffer, cut to fit and always terminated.
void SetError(wchar_t* error, uint32_t errorChars, const std::string& message) {
  if (error == nullptr || errorChars == 0)
    return;
  const std::wstring text = plat::FromUtf8(message);
  const size_t length = text.size() < errorChars - 1 ? text.size() : errorChars - 1;
  wmemcpy(error, text.data(), length);
  error[length] = L'\0';
}

// True when nothing but blanks, semicolons and comments follow the first statement.
bool OnlyOneStatement(sqlite3* db, const char* tail) {
  while (tail != nullptr && *tail != '\0') {
    sqlite3_stmt* next = nullptr;
    const char* after = nullptr;
    if (sqlite3_prepare_v2(db, tail, -1, &next, &after) != SQLITE_OK) {
      // The rest does not even prepare on its own: it is still more text than one statement.
      return false;
    }
    if (next != nullptr) {
      sqlite3_finalize(next);
      return false;
    }
    if (after == tail)
      break;
    tail = after;
  }
  return true;
}

}  // namespace

// Wide texts in; the error text out into a caller buffer of errorChars wide characters (empty on
// success). True when the statement ran to its end.
KOVO_EXPORT_C bool KVSQL_DirectSQL(const wchar_t* database, const wchar_t* statement,
                                   wchar_t* error, uint32_t errorChars) {
  SetError(error, errorChars, "");
  if (database == nullptr || statement == nullptr || database[0] == L'\0') {
    SetError(error, errorChars, "no database or statement");
    return false;
  }
  try {
    const std::string path = plat::ToHostPath(database);
    const std::string text = plat::ToUtf8(statement);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
      SetError(error, errorChars, db != nullptr ? sqlite3_errmsg(db) : "out of memory");
      sqlite3_close(db);
      return false;
    }
    // Readers of other processes (the sqlite3 tool, a packaging copy) may hold the file briefly.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* prepared = nullptr;
    const char* tail = nullptr;
    bool ran = false;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &prepared, &tail) != SQLITE_OK) {
      SetError(error, errorChars, sqlite3_errmsg(db));
    } else if (prepared == nullptr) {
      SetError(error, errorChars, "no statement");
    } else if (!OnlyOneStatement(db, tail)) {
      SetError(error, errorChars, "more than one statement; none was run");
    } else {
      int step = SQLITE_ROW;
      while (step == SQLITE_ROW)
        step = sqlite3_step(prepared);
      ran = step == SQLITE_DONE;
      if (!ran)
        SetError(error, errorChars, sqlite3_errmsg(db));
    }
    sqlite3_finalize(prepared);
    sqlite3_close(db);
    return ran;
  } catch (...) {
    SetError(error, errorChars, "exception");
    return false;
  }
}
