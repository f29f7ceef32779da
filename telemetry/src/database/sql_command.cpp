// The one road of every statement to the database file ("SQLCommand", with the check of what
// other plug-ins send) and the table creation ("CreateTable").
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "database_mutex.h"
#include "plat/text.h"
#include "schema.h"
#include "sql_text.h"
#include "statement_check.h"
#include "text_conversion.h"
#include "usage_plugin.h"

namespace {

// Counted in wchar_t units, not bytes: each error buffer below has this length, and the same
// number is handed to KVSQL_DirectSQL as its limit.
constexpr uint32_t kErrorChars = 1024;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

HRESULT CZHFPluginSample::DoSQLCommand(IZHFLibrary*, KovoValueSet* request,
                                       KovoValueSet* response) {
  return RunSQLCommand(request, response);
}

// Takes the mutex, makes the database if it is missing, then runs the request's statement by its
// "Action". A statement that SQLite rejects is reported through "CommandResult" and "errorMessage"
// in the response, while the HRESULT stays S_OK. E_FAIL means that the statement was not run: no
// helpers, no request, requests closed, no mutex, or a refusal by the check.
HRESULT CZHFPluginSample::RunSQLCommand(KovoValueSet* request, KovoValueSet* response,
                                        bool fromAnotherPlugin) {
  HelperLibraries::Use helpers(m_helpers);
  if (!helpers || request == nullptr || !m_requestsOpen.load())
    return E_FAIL;
  // After Uninstall the plug-in's data is gone and stays gone: no file is made again.
  if (m_bDataRemoved.load())
    return S_OK;
  // Held until the function returns, so the existence test, the check, the probe and the statement
  // itself see the same file among all who take this mutex.
  DatabaseMutexHold hold(m_hMutex, m_dbMutexTimeout);
  const std::wstring action = request->GetWString("Action");
  Log(6, L"[DoSQLCommand] Action = %s", action.c_str());
  Log(6, L"[DoSQLCommand] m_PPRead = %s", TitleBool(m_PPRead));
  Log(6, L"[DoSQLCommand] m_PPAgree = %s", TitleBool(m_PPAgree));
  if (!hold.Obtained()) {
    if (action == L"CreateTable")
      Log(6, L"[DoSQLCommand] Failed to enter in SQLCommand(): CreateTable, m_hMutex: %d",
          static_cast<int>(hold.WaitResult()));
    else if (action == L"InsertData")
      Log(6, L"[DoSQLCommand] Failed to enter in SQLCommand(): InsertData, m_hMutex: %d",
          static_cast<int>(hold.WaitResult()));
    return E_FAIL;
  }
  const std::wstring statement = request->GetWString("SQLCommand");
  const std::wstring table = request->GetWString("TableName");
  Log(6, L"[DoSQLCommand] call sqlCommand: %s, tableName: %s", statement.c_str(), table.c_str());
  // CreatingDB keeps the CREATE TABLE statements sent while the database is being made from
  // starting CreateDB a second time.
  if (!CreatingDB() && !Exists(m_dbPath))
    CreateDB();

  // What another plug-in sends meets the schema it will really run on: under the mutex, after
  // the file was made, and for a row once its table is known to exist.
  const auto mayRun = [&](StatementKind kind) {
    if (!fromAnotherPlugin)
      return true;
    std::wstring why;
    // The check reads the table definitions from the live file at m_dbPath but tries the statement
    // on a copy, so a refused statement leaves the file as it was.
    if (CheckHostStatement(plat::ToUtf8(m_dbPath), kind, table, statement, &why) ==
        StatementVerdict::Accepted)
      return true;
    // CheckHostStatement fills the reason for Refused but leaves it empty for TableMissing, so an
    // empty reason here stands for the missing table.
    if (why.empty())
      why = L"its table is missing";
    Log(3, L"[DoSQLCommand] refused a statement of another plug-in: %s", why.c_str());
    return false;
  };

  // Takes the results when the caller passed no response, so the code below can write to reply
  // without testing for null.
  KovoValueSet scratch;
  KovoValueSet* reply = response != nullptr ? response : &scratch;
  wchar_t error[kErrorChars] = {0};
  const std::wstring probe = L"SELECT COUNT(*) FROM " + table;
  if (action == L"CreateTable") {
    if (!mayRun(StatementKind::CreateTable))
      return E_FAIL;
    const bool ran =
        helpers->KVSQL_DirectSQL(m_dbPath.c_str(), statement.c_str(), error, kErrorChars);
    reply->SetBool("CommandResult", ran);
    reply->SetWString("errorMessage", error);
    if (ran) {
      // The probe after a successful creation has its own buffer, and its outcome is not used: the
      // reply already holds the result of the CREATE TABLE.
      wchar_t ignored[kErrorChars] = {0};
      helpers->KVSQL_DirectSQL(m_dbPath.c_str(), probe.c_str(), ignored, kErrorChars);
      Log(6, L"[DoSQLCommand] CreateTable success");
    } else {
      Log(6, L"[DoSQLCommand] CreateTable failed: %s",
          (std::wstring(L"[DoSQLCommand] error message: ") + error).c_str());
    }
  }
  // This gate comes after the CreateTable branch on purpose of order: tables can be made while
  // m_PPRead is false, but rows cannot be stored. A row held back here still gets S_OK, with no
  // "CommandResult" in the reply.
  if (!m_PPRead.load())
    return S_OK;
  if (action == L"InsertData") {
    // The version is written once, ahead of the first row that passes the gate above; the flag
    // then spares later inserts the extra work.
    if (!m_dbVersionWritten.load()) {
      UpdateDBVersion();
      m_dbVersionWritten = true;
    }
    wchar_t probeError[kErrorChars] = {0};
    // Counting the rows fails when the table does not exist. The row is then dropped with S_OK and
    // a log line, and "CommandResult" stays unset, so a caller cannot take S_OK alone as proof
    // that its row was stored.
    if (!helpers->KVSQL_DirectSQL(m_dbPath.c_str(), probe.c_str(), probeError, kErrorChars)) {
      LogText(3, std::wstring(L"[DoSQLCommand] error message: ") + probeError);
      return S_OK;
    }
    if (!mayRun(StatementKind::InsertInto))
      return E_FAIL;
    error[0] = L'\0';
    const bool ran =
        helpers->KVSQL_DirectSQL(m_dbPath.c_str(), statement.c_str(), error, kErrorChars);
    if (!ran)
      LogText(3, std::wstring(L"[DoSQLCommand] error message: ") + error);
    reply->SetBool("CommandResult", ran);
    reply->SetWString("errorMessage", error);
    if (ran)
      Log(6, L"[DoSQLCommand] InsertData success!!");
    else
      Log(6, L"[DoSQLCommand] InsertData failed!! Call sqlCommand: %s, tableName: %s",
          statement.c_str(), table.c_str());
  }
  return S_OK;
}

// What another plug-in sends runs only when it is exactly one statement of the kind its action
// names, on the table it names; the plug-in's own statements take RunSQLCommand directly.
HRESULT CZHFPluginSample::DoSQLCommandFromHost(IZHFLibrary*, KovoValueSet* request,
                                               KovoValueSet* response) {
  if (request == nullptr)
    return ZHF_E_BAD_REQUEST;
  const std::wstring action = request->GetWString("Action");
  const std::wstring table = request->GetWString("TableName");
  std::wstring why;
  // Only these two actions have a matching StatementKind for the check in RunSQLCommand. The table
  // name must be a plain word because it is also joined into the COUNT probe, a text that
  // CheckHostStatement does not see.
  if (action != L"CreateTable" && action != L"InsertData")
    why = L"the action is neither CreateTable nor InsertData";
  else if (!IsPlainWord(table))
    why = L"the table name is not a plain word";
  if (!why.empty()) {
    Log(3, L"[DoSQLCommand] refused a statement of another plug-in: %s", why.c_str());
    return E_FAIL;
  }
  return RunSQLCommand(request, response, true);
}

// Builds one CREATE TABLE text from the automatic columns followed by the caller's, and sends it
// through RunSQLCommand. With datetime TEXT as the automatic column and a caller's column a
// INTEGER marked as key, table T gives "CREATE TABLE T (datetime TEXT, a INTEGER, PRIMARY KEY
// (a));".
HRESULT CZHFPluginSample::DoCreateTable(IZHFLibrary*, KovoValueSet* request,
                                        KovoValueSet* response) {
  try {
    if (!m_helpers.Valid()) {
      Log(5, L"[DoCreateTable] Function failed! Reason: dll or function pointer invalid.");
      return E_FAIL;
    }
    if (request == nullptr)
      return ZHF_E_BAD_REQUEST;
    const std::wstring table = request->GetWString("TableName");
    const int32_t count = request->GetInt("Count");
    const KovoValueSet* columns = request->GetChild("Columns");
    std::vector<ColumnDefinition> automatic = AutomaticColumns(table);
    // names, types and keys run in step: index i describes one column in all three, so each column
    // must be added to every one of them.
    std::vector<std::wstring> names, types;
    std::vector<bool> keys;
    for (const ColumnDefinition& column : automatic) {
      names.emplace_back(column.name);
      types.emplace_back(column.type);
      keys.push_back(false);
    }
    // The children are keyed "0", "1" and so on. The loop ends at Count or after the largest key,
    // whichever comes first: with Count 1000000 and largest key 4 it stops after i = 4. A gap in
    // the numbering is skipped.
    for (int32_t i = 0; columns != nullptr && i < count && i <= LargestIndex(*columns); ++i) {
      const KovoValueSet* column = columns->GetChild(std::to_string(i));
      if (column == nullptr)
        continue;
      names.push_back(column->GetWString("Name"));
      types.push_back(column->GetWString("Type"));
      keys.push_back(column->GetBool("PrimaryKey"));
    }
    bool plain = IsPlainWord(table);
    // Every name and type is joined into the statement unescaped, so each must pass here first. A
    // type is a single word: INTEGER passes, VARCHAR(20) does not, and one bad entry refuses the
    // whole table.
    for (size_t i = 0; plain && i < names.size(); ++i)
      plain = IsColumnName(names[i], false) && IsPlainWord(types[i]);
    if (!plain)
      return E_FAIL;
    std::wstring statement = L"CREATE TABLE " + table + L" (";
    std::wstring primary;
    for (size_t i = 0; i < names.size(); ++i) {
      statement += (i == 0 ? L"" : L", ") + names[i] + L" " + types[i];
      // Key columns are gathered into one table constraint instead of being marked one by one,
      // which lets several columns form a joint key, as in PRIMARY KEY (a, b).
      if (keys[i])
        primary += (primary.empty() ? L"" : L", ") + names[i];
    }
    if (!primary.empty())
      statement += L", PRIMARY KEY (" + primary + L")";
    statement += L");";
    KovoValueSet sql;
    sql.SetWString("Action", L"CreateTable");
    sql.SetWString("SQLCommand", statement);
    sql.SetWString("TableName", table);
    return RunSQLCommand(&sql, response);
  } catch (const std::bad_array_new_length&) {
    Log(3, L"[DoCreateTable] Create table failed: some arrays' count are not the same.");
    return ZHF_E_BAD_REQUEST;
  } catch (const std::exception&) {
    Log(3, L"[DoCreateTable] Create table failed.");
    return ZHF_E_BAD_REQUEST;
  }
}
