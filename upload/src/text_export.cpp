// The database text export: the five telemetry tables, in a fixed order and with fixed column
// lists, as tab-separated lines that end in "_%", with Windows line ends.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "event_trace.h"
#include "file_status_controller.h"
#include "https_transport.h"

namespace telemetrylink {
namespace {

// The name serves both the SELECT and the header line, while the version appears only in the
// header line. The order of the columns is the order of the fields in each exported line.
struct UploadTable {
  const char* name;
  const char* version;
  std::vector<const char*> columns;
};

// Built on first use and then shared by reference. The position in the array is what
// RowContext::table refers to, and the export keeps one context for each entry.
const std::array<UploadTable, 5>& uploadTables() {
  static const std::array<UploadTable, 5> tables = {{
      {"GameLibrary",
       "v1.5",
       {"datetime", "guid_generic", "model_name", "freq", "brand", "73pn", "generic_header",
        "generic1", "generic2", "generic3", "generic4", "generic5", "generic6", "generic7",
        "generic8", "generic9", "generic10"}},
      {"Pnel_SysInfo",
       "v1.5",
       {"datetime",
        "guid",
        "model_name",
        "manufacturer",
        "freq",
        "app_version",
        "vxservice_version",
        "qlservice_version",
        "omaha_version",
        "cpu_manufacturer",
        "cpu_model_name",
        "dram_size",
        "dram_manufacturer",
        "dram_frequency",
        "storage_capacity",
        "storage_interface",
        "nic_model_name",
        "vga_manufacturer",
        "vga_model_name",
        "vga_memory_size",
        "usb_devices_manufacturer",
        "usb_devices_model_name",
        "usb_devices_ppid",
        "generic1",
        "generic2"}},
      {"Peripheral",
       "v1.5",
       {"datetime", "host_guid", "freq", "Host_Vendor", "Host_ModelName", "Peripherals_VID",
        "Peripherals_PID", "Category", "VX_Ver", "Software_Version", "generic1", "generic2",
        "generic3", "generic4"}},
      {"SysInfo",
       "v1.5",
       {"datetime",
        "guid",
        "model_name",
        "freq",
        "smart_health",
        "CPU_Utilization",
        "CPU_Frequency",
        "GPU_Utilization",
        "GPU_Frequency",
        "GPU_temperature",
        "GPU_Powersaving_status",
        "app_version",
        "VXservice_version",
        "QLservice_version",
        "Omaha_version",
        "Data_Units_Written",
        "app_state",
        "theme_type",
        "brand",
        "73pn",
        "vx_service_status",
        "os_activated"}},
      {"UserBehavior",
       "v1.5",
       {"datetime",
        "guid",
        "model_name",
        "freq",
        "Ventrix_Mode",
        "usb_port_id",
        "pid",
        "vid",
        "edid",
        "mode",
        "App_ID",
        "GamesPlanet",
        "BRISVEL_SKARN_Launch",
        "GamesPlanet_Purchase",
        "click_event",
        "login_status",
        "app_launched_key",
        "lockrune",
        "session",
        "generic1",
        "generic2",
        "pp_status"}},
  }};
  return tables;
}

// Collects one table's lines while its statement runs. The text is held in memory because the
// header line in front of it states the row count, which is known only at the end.
struct RowContext {
  size_t table = 0;
  std::string rows;
  size_t count = 0;
  // Result column of each listed column (-1: none), found at the first row: every row of one
  // statement has the same columns.
  std::vector<int> columnOf;
  bool mapped = false;
};

// Text mode: every line end is stored as CR LF, also one inside a value.
void AppendTextMode(std::string* out, const char* value) {
  // "a\nb" becomes "a\r\nb". A value that already holds "\r\n" becomes "\r\r\n", just as a Windows
  // text stream would write it. The piece after the last line end, possibly empty, is appended as
  // it is and ends the loop.
  for (;;) {
    const char* lineEnd = std::strchr(value, '\n');
    if (lineEnd == nullptr) {
      out->append(value);
      return;
    }
    out->append(value, static_cast<size_t>(lineEnd - value));
    out->append("\r\n", 2);
    value = lineEnd + 1;
  }
}

// Receives the rows of the integrity check, which is a single "ok" for a sound database and
// otherwise one message per problem. Each row overwrites the result. Returning 0 keeps
// sqlite3_exec going; any other value would abort the statement.
int integritycheckCallback(void* context, int columns, char** values, char** names) {
  bool* result = static_cast<bool*>(context);
  if (columns < 2) {
    const char* value = columns > 0 ? values[0] : nullptr;
    *result = value != nullptr && std::strcmp(value, "ok") == 0;
    traceVerbose("[integritycheckCallback] azColName: %s value %s",
                 columns > 0 && names[0] != nullptr ? names[0] : "",
                 value != nullptr ? value : "ISNULL");
  } else {
    traceVerbose("[integritycheckCallback] fail");
  }
  return 0;
}

// Writes beside the target and renames, so a failed write never leaves half a text file. A link
// planted at the side name is refused, never written through. The text holds the database's rows,
// so it is its owner's alone.
bool WriteWhole(const std::wstring& path, const std::vector<std::string_view>& pieces) {
  const std::wstring partial = path + L".partial";
  ScopedLocalBlock<PSECURITY_DESCRIPTOR> ownerOnly;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                            ownerOnly.GetAddressOf(), nullptr))
    return false;
  SECURITY_ATTRIBUTES security{sizeof(security), ownerOnly.Get(), FALSE};
  ScopedKernelHandle file(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, &security, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
  if (!file)
    return false;
  bool complete = true;
  for (std::string_view piece : pieces) {
    while (complete && !piece.empty()) {
      const DWORD wanted = static_cast<DWORD>(std::min<size_t>(piece.size(), 1u << 30));
      DWORD wrote = 0;
      complete = WriteFile(file.Get(), piece.data(), wanted, &wrote, nullptr) && wrote > 0;
      if (complete)
        piece.remove_prefix(wrote);
    }
  }
  file.Reset();
  if (!complete || !MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace

// SQLite calls this once for each row. It walks the listed columns, not those of the result, so
// extra database columns are dropped and the field order does not depend on the table's own
// layout.
int transferRowCallback(void* context, int columns, char** values, char** names) {
  RowContext& row = *static_cast<RowContext*>(context);
  const UploadTable& table = uploadTables()[row.table];
  if (!row.mapped) {
    row.columnOf.assign(table.columns.size(), -1);
    for (size_t i = 0; i < table.columns.size(); ++i) {
      for (int c = 0; c < columns; ++c) {
        // Names must match in letter case as well. If the result has the same name twice, the
        // first one is taken.
        if (names[c] != nullptr && std::strcmp(names[c], table.columns[i]) == 0) {
          row.columnOf[i] = c;
          break;
        }
      }
    }
    row.mapped = true;
  }
  // A missing column and a NULL both leave an empty field, but the tab is written regardless, so
  // the number of fields stays constant. Two listed columns holding "a" and NULL give "a", two
  // tabs and then the end mark.
  for (int column : row.columnOf) {
    if (column >= 0 && values[column] != nullptr)
      AppendTextMode(&row.rows, values[column]);
    row.rows += '\t';
  }
  row.rows += "_%\r\n";
  ++row.count;
  return 0;
}

// Cuts the last three characters without checking that they are ".db": "usage.db" becomes
// "usage.txt". A name shorter than three characters is kept whole, so "ab" becomes "ab.txt".
std::string uploadTextName(const std::string& dbFileName) {
  const std::string stem =
      dbFileName.size() < 3 ? dbFileName : dbFileName.substr(0, dbFileName.size() - 3);
  return stem + ".txt";
}

// A file that does not exist passes as valid. TransferDB2TXT still reports it as an invalid
// database, because its own read-only open creates no file and fails.
bool validateDB(const std::string& dbPath) {
  traceVerbose("[validateDB] start %s", dbPath.c_str());
  if (!fileExists(dbPath))
    return true;
  traceVerbose("[validateDB] fileExist");
  bool result = true;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    traceVerbose("[validateDB] sqlite3_open fail");
    result = false;
  }
  // Starts as false, so a check that delivers no row at all counts as failed.
  bool ok = false;
  if (sqlite3_exec(db, "PRAGMA integrity_check", integritycheckCallback, &ok, nullptr) !=
      SQLITE_OK) {
    result = false;
    traceVerbose(" validateDB fail ");
  }
  if (sqlite3_close(db) != SQLITE_OK) {
    result = false;
    traceVerbose("[validateDB] sqlite3_close fail");
  }
  return result && ok;
}

std::string FileStatusController::TransferDB2TXT(const std::string& dbFileName,
                                                 const std::string& dbPath) {
  const auto& tables = uploadTables();
  std::array<RowContext, 5> contexts;
  sqlite3* db = nullptr;
  if (!validateDB(dbPath) ||
      sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK) {
    sqlite3_close(db);
    traceVerbose("Error Opening %s", dbFileName.c_str());
    lastExport_ = ExportOutcome::kInvalidDatabase;
    return {};
  }
  traceVerbose("Opened %s", dbFileName.c_str());
  for (size_t i = 0; i < tables.size(); ++i) {
    traceVerbose("[FileStatusController][TransferDB2TXT] ReadTable : %s", tables[i].name);
    const std::string statement = std::string("SELECT * from ") + tables[i].name;
    contexts[i].table = i;
    char* error = nullptr;
    if (sqlite3_exec(db, statement.c_str(), transferRowCallback, &contexts[i], &error) !=
        SQLITE_OK) {
      traceVerbose("[TransferDB2TXT] Error executing %s statemant %s", dbFileName.c_str(),
                   sqlite3_errmsg(db));
      traceVerbose("[TransferDB2TXT] Error executing %s sql statemant %s", dbFileName.c_str(),
                   statement.c_str());
      traceVerbose("[TransferDB2TXT] Error executing %s error message: %s", dbFileName.c_str(),
                   error != nullptr ? error : "");
      sqlite3_free(error);
      contexts[i].rows.clear();
      contexts[i].count = 0;
    }
  }
  sqlite3_close(db);
  size_t total = 0;
  for (const RowContext& context : contexts)
    total += context.count;
  if (total == 0) {
    lastExport_ = ExportOutcome::kNoRows;
    return {};
  }
  // The header lines and the row texts go out in order, without joining them first.
  std::vector<std::string> headers;
  std::vector<std::string_view> pieces;
  headers.reserve(tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    if (contexts[i].count == 0)
      continue;
    headers.push_back(std::string(tables[i].name) + "_" + tables[i].version + "\t" +
                      std::to_string(contexts[i].count) + "\r\n");
    pieces.push_back(headers.back());
    pieces.push_back(contexts[i].rows);
  }
  const std::string name = uploadTextName(dbFileName);
  lastExport_ = WriteWhole(utf8ToWide(folder + name), pieces) ? ExportOutcome::kWritten
                                                              : ExportOutcome::kWriteFailed;
  return name;
}

}  // namespace telemetrylink
