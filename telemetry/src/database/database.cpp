// The telemetry database file: its creation with the five tables, the scheme record, the check
// of a file before it is packed or uploaded, and the rebuild.
#include <sqlite3.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "database_mutex.h"
#include "file_and_key_reads.h"
#include "plat/text.h"
#include "schema.h"
#include "system_calls.h"
#include "text_conversion.h"
#include "usage_plugin.h"

namespace {

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CreateEmptyFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(file);
  return true;
}

// Creates every missing folder level above the file.
void CreateFolders(const std::wstring& file) {
  for (size_t slash = file.find(L'\\', 3); slash != std::wstring::npos;
       slash = file.find(L'\\', slash + 1))
    CreateDirectoryW(file.substr(0, slash).c_str(), nullptr);
}

// CreateDB's own statements see the file it is making; they never start another CreateDB.
// Static TLS: the plug-in is loaded at run time, and dynamic TLS of such modules trips the leak
// checker's thread walk.
[[gnu::tls_model("initial-exec")]] thread_local bool g_creatingDB = false;

}  // namespace

bool CZHFPluginSample::CreatingDB() {
  return g_creatingDB;
}

HRESULT CZHFPluginSample::CreateDB() {
  if (!IsServiceInstance()) {
    Log(6, L"[CreateDB] Only create DB file in service");
    return E_FAIL;
  }
  if (g_creatingDB || m_dbPath.empty())
    return E_FAIL;
  struct Creating {
    Creating() { g_creatingDB = true; }
    ~Creating() { g_creatingDB = false; }
  } creating;
  Log(6, L"[CreateDB] Start CreateDB");
  CreateFolders(m_dbPath);
  if (!Exists(m_dbPath)) {
    CreateEmptyFile(m_dbPath);
    Log(6, L"[CreateDB] Create empty DB file");
  } else if (m_bStarted.load() != 0) {
    if (!DeleteFileW(m_dbPath.c_str())) {
      Log(6, L"[CreateDB] Delete DB file failed");
    } else {
      CreateEmptyFile(m_dbPath);
      Log(6, L"[CreateDB] Create empty DB file");
    }
  }
  bool all = true;
  for (const TableDefinition& table : TelemetryTables()) {
    KovoValueSet request, reply;
    request.SetWString("Cmd", L"CreateTable");
    request.SetWString("TableName", table.name);
    request.SetInt("Count", static_cast<int32_t>(table.columns.size()));
    KovoValueSet* columns = request.CreateChild("Columns");
    for (size_t i = 0; i < table.columns.size(); ++i) {
      KovoValueSet* column = columns->CreateChild(std::to_string(i));
      column->SetWString("Name", table.columns[i].name);
      column->SetWString("Type", table.columns[i].type);
      column->SetBool("PrimaryKey", false);
    }
    const HRESULT result = DoCreateTable(nullptr, &request, &reply);
    // "Success" means the table is there: a statement that failed because the table exists
    // counts, one that failed for any other reason does not.
    const bool created =
        result == S_OK && (reply.GetBool("CommandResult") || TableExists(table.name));
    all = all && created;
    Log(6, L"[CreateDB] Create table %s: %s", table.name, created ? L"Success" : L"Failed");
  }
  Log(6, L"[CreateDB] Create all table into DB file: %s", all ? L"Success" : L"Failed");
  Log(5, L"[CreateDB] DB size: %d bytes", static_cast<int>(usage::FileLength(m_dbPath)));
  Log(6, L"[CreateDB] End CreateDB");
  return all ? S_OK : E_FAIL;
}

bool CZHFPluginSample::TableExists(const std::wstring& table) {
  HelperLibraries::Use helpers(m_helpers);
  if (!helpers)
    return false;
  wchar_t error[512] = {0};
  const std::wstring probe = L"SELECT COUNT(*) FROM " + table;
  return helpers->KVSQL_DirectSQL(m_dbPath.c_str(), probe.c_str(), error, 512);
}

void CZHFPluginSample::UpdateDBVersion() {
  Log(6, L"[UpdateDBVersion] Update DB Version IN");
  const BYTE* data = reinterpret_cast<const BYTE*>(m_schemeVersion.c_str());
  const DWORD size = static_cast<DWORD>((m_schemeVersion.size() + 1) * sizeof(wchar_t));
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, usage::kSchemeKey, 0, KEY_ALL_ACCESS, &key) ==
      ERROR_SUCCESS) {
    wchar_t read[129] = {0};
    DWORD readSize = 128 * sizeof(wchar_t);
    DWORD type = 0;
    RegQueryValueExW(key, L"Version", nullptr, &type, reinterpret_cast<BYTE*>(read), &readSize);
    if (std::wstring(read) != m_schemeVersion) {
      RegSetValueExW(key, L"Version", 0, REG_SZ, data, size);
      usage::FlushKey(key);
      Log(6, L"[UpdateDBVersion] DB scheme version (v%s != v%s) is mismatch", read,
          m_schemeVersion.c_str());
    } else {
      Log(6, L"[UpdateDBVersion] DB scheme version (v%s == v%s) is match", read,
          m_schemeVersion.c_str());
    }
    RegCloseKey(key);
  } else if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, usage::kSchemeKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueExW(key, L"Version", 0, REG_SZ, data, size);
    usage::FlushKey(key);
    RegCloseKey(key);
  }
  Log(6, L"[UpdateDBVersion] Update DB Version OUT");
}

void CZHFPluginSample::ReCreateDB() {
  Log(6, L"[ReCreateDB] Begin");
  DeleteFileW(m_dbPath.c_str());
  Log(6,
      Exists(m_dbPath) ? L"[ReCreateDB] remove uploaded db failed: %s"
                       : L"[ReCreateDB] remove uploaded db success: %s",
      m_dbPath.c_str());
  CreateDB();
  Log(6, L"[ReCreateDB] End");
}
