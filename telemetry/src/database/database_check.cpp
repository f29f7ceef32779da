#include "database_check.h"

#include <sqlite3.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "frame/base_zhf_plugin.h"
#include "plat/text.h"
#include "system_calls.h"
#include "text_conversion.h"
#include "win32.h"

namespace {

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// "name" as an SQL identifier, every inner double quote doubled.
std::string QuotedIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"')
      quoted += '"';
  }
  return quoted + "\"";
}

}  // namespace

bool CheckDBData(BaseZHFPlugin& plugin, const std::wstring& path, bool isCopy) {
  plugin.Log(6, L"[CheckDBData] Begin");
  // A copy that is not there passes without being made; only the live file, which may need its
  // hot journal rolled back before it is copied, is opened for writing.
  if (isCopy && !Exists(path))
    return true;
  sqlite3* raw = nullptr;
  const int flags = isCopy ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const int opened =
      sqlite3_open_v2(plat::ToUtf8(path).c_str(), &raw, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  std::unique_ptr<sqlite3, DatabaseCloser> db(raw);
  if (opened != SQLITE_OK) {
    plugin.Log(6, L"[CheckDBData] Failed to open database: %s, errmsg = %s", path.c_str(),
               plat::FromUtf8(raw != nullptr ? sqlite3_errmsg(raw) : "out of memory").c_str());
    return false;
  }
  sqlite3_busy_timeout(db.get(), 5000);
  plugin.Log(6, L"[CheckDBData] Success to open database");
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(db.get(), "SELECT name FROM sqlite_master WHERE type='table';", -1,
                         &prepared, nullptr) != SQLITE_OK) {
    sqlite3_finalize(prepared);
    plugin.Log(6, L"[CheckDBData] Failed to get Table");
    return false;
  }
  std::vector<std::string> tables;
  {
    Statement names(prepared);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(names.get())) == SQLITE_ROW) {
      const unsigned char* name = sqlite3_column_text(names.get(), 0);
      tables.emplace_back(name != nullptr ? reinterpret_cast<const char*>(name) : "");
    }
    if (step != SQLITE_DONE) {
      plugin.Log(6, L"[CheckDBData] Failed to get Table");
      return false;
    }
  }
  const time_t cutoffTime = static_cast<time_t>(usage::UnixNow()) - 7776000;
  struct tm local {};
  char cutoff[20] = {0};
  if (localtime_r(&cutoffTime, &local) == nullptr ||
      strftime(cutoff, sizeof(cutoff), "%Y-%m-%d %H:%M:%S", &local) == 0) {
    plugin.Log(6, L"[CheckDBData] Formate threeMonthsAgo time failed");
    return false;
  }
  for (const std::string& table : tables) {
    // SQLite's own tables hold no telemetry and have no datetime.
    if (table.rfind("sqlite_", 0) == 0)
      continue;
    const std::string query = "SELECT 1 FROM " + QuotedIdentifier(table) + " WHERE datetime < '" +
                              cutoff + "' ORDER BY datetime DESC LIMIT 1";
    prepared = nullptr;
    if (sqlite3_prepare_v2(db.get(), query.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
      sqlite3_finalize(prepared);
      plugin.Log(6, L"[CheckDBData] Failed to get Table's three months ago data, Table = %s",
                 NarrowToWide(table).c_str());
      return false;
    }
    Statement old(prepared);
    if (sqlite3_step(old.get()) == SQLITE_ROW) {
      plugin.Log(6, L"[CheckDBData] DB have three months ago data, Rebuild DB and return false");
      return false;
    }
  }
  return true;
}
