// "InsertData": a collector's row, completed with the columns the plug-in fills itself, checked
// against the configuration and the literal forms, and stored through DoSQLCommand.
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "sql_text.h"
#include "text_conversion.h"
#include "usage_plugin.h"
#include "win32.h"

namespace {

std::wstring FormatTwoDigits(int number) {
  return (number < 10 ? L"0" : L"") + std::to_wstring(number);
}

std::wstring LocalTimeText() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return std::to_wstring(now.wYear) + L"-" + FormatTwoDigits(now.wMonth) + L"-" +
         FormatTwoDigits(now.wDay) + L" " + FormatTwoDigits(now.wHour) + L":" +
         FormatTwoDigits(now.wMinute) + L":" + FormatTwoDigits(now.wSecond);
}

bool BrandWord(int32_t code, std::wstring* brand) {
  switch (code & 0xFF) {
    case 1:
      *brand = L"'QYV'";
      return true;
    case 2:
      *brand = L"'QOR'";
      return true;
    case 4:
      *brand = L"'VARDEN'";
      return true;
    case 8:
      *brand = L"'KOVO'";
      return true;
    case 16:
      *brand = L"'NOTKOVO'";
      return true;
    case 128:
      *brand = L"'UNKNOWN'";
      return true;
    default:
      return false;
  }
}

bool ProductLineWord(int32_t code, std::wstring* line) {
  switch (code & 0xFF) {
    case 1:
      *line = L"NB";
      return true;
    case 2:
      *line = L"DT";
      return true;
    case 8:
      *line = L"NUC";
      return true;
    case 32:
      *line = L"MBDT";
      return true;
    default:
      return false;
  }
}

// Where a fixed column's value comes from.
enum class Source {
  Now,
  Guid,
  Model,
  Brand,
  Part,
  AppVersion,
  HostVersion,
  LiveVersion,
  UpdateVersion
};

struct FixedColumn {
  const wchar_t* name;
  Source source;
  // The word the log gives the value, when it is not the column's name.
  const wchar_t* logName = nullptr;
};

// The columns the plug-in fills itself, by table, in the order they are stored; a request's own
// value replaces only datetime, guid and model_name.
struct TableColumns {
  const wchar_t* table;  // null: every other table
  bool requiresAppVersion;
  std::vector<FixedColumn> columns;

  bool Uses(Source source) const { return Find(source) != nullptr; }
  const FixedColumn* Find(Source source) const {
    for (const FixedColumn& column : columns)
      if (column.source == source)
        return &column;
    return nullptr;
  }
};

const TableColumns& ColumnsOf(const std::wstring& table) {
  static const std::vector<TableColumns> kTables = {
      {L"SysInfo",
       false,
       {{L"datetime", Source::Now},
        {L"guid", Source::Guid},
        {L"model_name", Source::Model},
        {L"brand", Source::Brand},
        {L"'73pn'", Source::Part},
        {L"app_version", Source::AppVersion},
        {L"VXservice_version", Source::HostVersion},
        {L"QLservice_version", Source::LiveVersion},
        {L"Omaha_version", Source::UpdateVersion}}},
      // Logged by the same words as SysInfo's, whatever its columns are called.
      {L"Pnel_SysInfo",
       true,
       {{L"datetime", Source::Now},
        {L"guid", Source::Guid},
        {L"model_name", Source::Model},
        {L"app_version", Source::AppVersion},
        {L"vxservice_version", Source::HostVersion, L"VXservice_version"},
        {L"qlservice_version", Source::LiveVersion, L"QLservice_version"},
        {L"omaha_version", Source::UpdateVersion, L"Omaha_version"}}},
      {L"GameLibrary",
       false,
       {{L"datetime", Source::Now},
        {L"guid_generic", Source::Guid},
        {L"model_name", Source::Model},
        {L"brand", Source::Brand},
        {L"'73pn'", Source::Part}}},
      {L"Peripheral",
       false,
       {{L"datetime", Source::Now},
        {L"host_guid", Source::Guid},
        {L"VX_Ver", Source::HostVersion}}},
      {nullptr,
       false,
       {{L"datetime", Source::Now}, {L"guid", Source::Guid}, {L"model_name", Source::Model}}},
  };
  for (const TableColumns& entry : kTables)
    if (entry.table == nullptr || table == entry.table)
      return entry;
  return kTables.back();
}

// The service versions, read in this order whichever of them a table stores.
struct VersionKey {
  Source source;
  const wchar_t* path;
  const wchar_t* name;
};

constexpr VersionKey kVersionKeys[] = {
    {Source::HostVersion, L"SOFTWARE\\KOVO\\BRISVEL SKARN Service", L"DisplayVersion"},
    {Source::LiveVersion, L"SOFTWARE\\WOW6432Node\\KOVO\\QYV Live Service", L"Version"},
    {Source::UpdateVersion, L"SOFTWARE\\WOW6432Node\\KOVO\\Update", L"version"},
};

struct ReadVersion {
  bool wanted = false;
  std::wstring text;
  long error = 0;
};

}  // namespace

namespace usage {

struct InsertRow {
  std::vector<std::wstring> names;
  std::vector<std::wstring> values;
  void Add(const std::wstring& name, const std::wstring& value) {
    names.push_back(name);
    values.push_back(value);
  }
  int Find(const std::wstring& name) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name)
        return static_cast<int>(i);
    return -1;
  }
};

}  // namespace usage

bool CZHFPluginSample::ObtainBiosFacts() {
  if (m_rowFacts.Snapshot().biosKnown)
    return true;
  KovoValueSet reply;
  const HRESULT result = QueryNoArgs(L"BiosYear", &reply);
  if (result != S_OK) {
    Log(6, L"[DoInsertData] Failed to get bios info!! return code: biosYearRet = %d",
        static_cast<int>(result));
    return false;
  }
  const uint32_t type = reply.GetUInt("Type");
  const uint32_t year = reply.GetUInt("Year");
  m_rowFacts.Update([&](usage::RowFacts& facts) {
    facts.biosType = type;
    facts.biosYear = year;
    facts.biosKnown = true;
  });
  Log(6, L"[DoInsertData] Success get bios info. Type: %d, Year: %d", static_cast<int>(type),
      static_cast<int>(year));
  return true;
}

// Each fact is asked until the host has answered it once, so one failed answer does not leave
// the rest of the run without it.
void CZHFPluginSample::ObtainDeviceFacts() {
  const usage::RowFacts known = m_rowFacts.Snapshot();
  KovoValueSet reply;
  if (!known.guidKnown && QueryNoArgs(L"SystemDeviceUUID", &reply) >= 0) {
    const std::wstring guid = Quoted(reply.GetWString("SystemDeviceUUID"));
    m_rowFacts.Update([&](usage::RowFacts& facts) {
      facts.guid = guid;
      facts.guidKnown = true;
    });
  }
  reply.Clear();
  if (!known.modelKnown && QueryNoArgs(L"ModelName", &reply) >= 0) {
    const std::wstring model = Quoted(reply.GetWString("ModelName"));
    m_rowFacts.Update([&](usage::RowFacts& facts) {
      facts.modelName = model;
      facts.modelKnown = true;
    });
  }
  reply.Clear();
  if (!known.brandKnown && QueryNoArgs(L"SubBrand", &reply) >= 0) {
    std::wstring brand;
    BrandWord(reply.GetInt("SubBrand"), &brand);
    m_rowFacts.Update([&](usage::RowFacts& facts) {
      facts.brand = brand;
      facts.brandKnown = true;
    });
  }
  reply.Clear();
  if (!known.productLineKnown && QueryNoArgs(L"ProductLine", &reply) >= 0) {
    std::wstring line;
    ProductLineWord(reply.GetInt("ProductLine"), &line);
    m_rowFacts.Update([&](usage::RowFacts& facts) {
      facts.productLine = line;
      facts.productLineKnown = true;
    });
  }
}

long CZHFPluginSample::GetRegistryKey(const wchar_t* path, const wchar_t* name,
                                      std::wstring* value) {
  value->clear();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return 0;
  // One character more than the read may fill, so the text always ends inside the buffer.
  wchar_t buffer[257] = {0};
  DWORD size = 256 * sizeof(wchar_t);
  const LSTATUS result =
      RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
  Log(6, L"[GetRegistryKey] GetRegistryKey szBuffer = %s", buffer);
  Log(6, L"[GetRegistryKey] GetRegistryKey nError = %d", static_cast<int>(result));
  RegCloseKey(key);
  *value = buffer;
  return result;
}

HRESULT CZHFPluginSample::CheckInsertDataReady(const KovoValueSet* request) {
  if (!m_helpers.Valid() || m_bStarted.load() == 0) {
    Log(5, L"[DoInsertData] Function failed! Reason: dll or function pointer invalid.");
    return E_FAIL;
  }
  if (!ObtainBiosFacts())
    return E_FAIL;
  return request == nullptr ? ZHF_E_BAD_REQUEST : S_OK;
}

// The configuration's black list of models and its oldest BIOS years.
bool CZHFPluginSample::PassesDeviceFilters(const usage::RowFacts& facts) {
  for (const std::string& entry : m_config.m_Filter_ModelNameList) {
    if (Quoted(NarrowToWide(entry)) == facts.modelName) {
      Log(6, L"model: %s is in black list", facts.modelName.c_str());
      return false;
    }
  }
  if (m_config.m_Filter_DeviceYearSys == 0)
    return true;
  const int64_t year = static_cast<int64_t>(facts.biosYear);
  const bool outside = (facts.biosType == 1 && year <= m_config.m_Filter_DeviceYearSys) ||
                       (facts.biosType == 2 && year <= m_config.m_Filter_DeviceYearPnel);
  if (!outside)
    return true;
  SYSTEMTIME local{};
  GetLocalTime(&local);
  Log(4, L"m_BiosYear:%d, yearNow: %d, m_Filter_DeviceYearSys: %d, m_Filter_DeviceYearPnel: %d",
      static_cast<int>(facts.biosYear), static_cast<int>(local.wYear),
      m_config.m_Filter_DeviceYearSys, m_config.m_Filter_DeviceYearPnel);
  return false;
}

// The part number of the firmware's OEM strings, for the product lines that carry one.
std::wstring CZHFPluginSample::PartNumber(const usage::RowFacts& facts) {
  const std::wstring& line = facts.productLine;
  if (line != L"NB" && line != L"DT" && line != L"MBDT" && line != L"NUC")
    return L"'NA'";
  wchar_t buffer[260] = {0};
  GetOEMString(buffer);
  return Quoted(buffer);
}

bool CZHFPluginSample::AddFixedColumns(const std::wstring& table, const usage::RowFacts& facts,
                                       const std::wstring& now, const std::wstring& part,
                                       usage::InsertRow* row) {
  const TableColumns& shape = ColumnsOf(table);
  const std::wstring appVersion = UwpVersion();
  ReadVersion versions[std::size(kVersionKeys)];
  for (size_t i = 0; i < std::size(kVersionKeys); ++i) {
    if (!shape.Uses(kVersionKeys[i].source))
      continue;
    versions[i].wanted = true;
    versions[i].error =
        GetRegistryKey(kVersionKeys[i].path, kVersionKeys[i].name, &versions[i].text);
  }
  if (shape.requiresAppVersion && appVersion.empty()) {
    Log(5, L"[DoInsertData] Function failed! Reason: app_version = NULL");
    return false;
  }
  for (ReadVersion& version : versions)
    if (version.text.empty())
      version.text = L"NA";

  // One order of log lines for every table: the app version, the service versions, the brand
  // and the part number.
  const wchar_t* tag = table.c_str();
  if (shape.Uses(Source::AppVersion))
    Log(6, L"[DoInsertData] [%s] app_version = %s", tag, appVersion.c_str());
  for (size_t i = 0; i < std::size(kVersionKeys); ++i) {
    if (!versions[i].wanted)
      continue;
    const FixedColumn* column = shape.Find(kVersionKeys[i].source);
    Log(6, L"[DoInsertData] [%s] %s = %s, nError = %d", tag,
        column->logName != nullptr ? column->logName : column->name, versions[i].text.c_str(),
        static_cast<int>(versions[i].error));
  }
  if (shape.Uses(Source::Brand))
    Log(6, L"[DoInsertData] [%s] m_brand = %s", tag, facts.brand.c_str());
  if (shape.Uses(Source::Part))
    Log(6, L"[DoInsertData] [%s] m_73pn = %s", tag, part.c_str());

  for (const FixedColumn& column : shape.columns) {
    switch (column.source) {
      case Source::Now:
        row->Add(column.name, now);
        break;
      case Source::Guid:
        row->Add(column.name, facts.guid);
        break;
      case Source::Model:
        row->Add(column.name, facts.modelName);
        break;
      case Source::Brand:
        row->Add(column.name, facts.brand);
        break;
      case Source::Part:
        row->Add(column.name, part);
        break;
      case Source::AppVersion:
        row->Add(column.name, Quoted(appVersion));
        break;
      case Source::HostVersion:
        row->Add(column.name, Quoted(versions[0].text));
        break;
      case Source::LiveVersion:
        row->Add(column.name, Quoted(versions[1].text));
        break;
      case Source::UpdateVersion:
        row->Add(column.name, Quoted(versions[2].text));
        break;
    }
  }
  return true;
}

// The sender's columns after the fixed ones. A refused request answers only E_FAIL to its
// sender, so the log says why.
bool CZHFPluginSample::AddRequestColumns(const std::wstring& table, int32_t count,
                                         const KovoValueSet* columns, usage::InsertRow* row) {
  if (!IsPlainWord(table)) {
    Log(4, L"[DoInsertData] Refused: the table name %s is not a plain name", table.c_str());
    return false;
  }
  const int32_t last = columns != nullptr ? LargestIndex(*columns) : -1;
  for (int32_t i = 0; i < count && i <= last; ++i) {
    const KovoValueSet* column = columns->GetChild(std::to_string(i));
    if (column == nullptr)
      continue;
    const std::wstring name = column->GetWString("Name");
    const std::wstring value = column->GetWString("Value");
    if (name == L"freq") {
      for (const std::string& entry : m_config.m_Filter_FreqList) {
        if (NarrowToWide(entry) == value) {
          Log(4, L"freq: %s is in black list", value.c_str());
          return false;
        }
      }
    }
    // A refused column still meets the fixed ones, so its log says all that is wrong with it.
    bool refused = false;
    if (!IsColumnName(name, true)) {
      Log(4, L"[DoInsertData] Refused: the column name %s is not a plain name", name.c_str());
      refused = true;
    } else if (!IsLiteralValue(value)) {
      Log(4, L"[DoInsertData] Refused: the value of %s is not a literal: %s", name.c_str(),
          value.c_str());
      refused = true;
    }
    const int at = row->Find(name);
    if (at < 0) {
      row->Add(name, value);
    } else if (name == L"datetime" || name == L"guid" || name == L"model_name") {
      row->values[at] = value;
    } else {
      Log(6, L"[DoInsertData] Caution: %s is assgined automatically!", name.c_str());
    }
    if (refused)
      return false;
  }
  return true;
}

HRESULT CZHFPluginSample::StoreRow(const std::wstring& table, const usage::InsertRow& row,
                                   KovoValueSet* response) {
  std::wstring names, values;
  for (size_t i = 0; i < row.names.size(); ++i) {
    names += (i == 0 ? L"" : L", ") + row.names[i];
    values += (i == 0 ? L"" : L", ") + StatementLiteral(row.values[i]);
  }
  KovoValueSet sql;
  sql.SetWString("Action", L"InsertData");
  sql.SetWString("SQLCommand",
                 L"INSERT INTO " + table + L" (" + names + L") VALUES (" + values + L")");
  sql.SetWString("TableName", table);
  return RunSQLCommand(&sql, response);
}

HRESULT CZHFPluginSample::DoInsertData(IZHFLibrary*, KovoValueSet* request,
                                       KovoValueSet* response) {
  try {
    const HRESULT ready = CheckInsertDataReady(request);
    if (ready != S_OK)
      return ready;
    const std::wstring table = request->GetWString("TableName");
    const int32_t count = request->GetInt("Count");
    const KovoValueSet* columns = request->GetChild("Columns");
    ObtainDeviceFacts();
    usage::RowFacts facts = m_rowFacts.Snapshot();
    const std::wstring now = Quoted(LocalTimeText());
    if (!PassesDeviceFilters(facts))
      return E_FAIL;
    const std::wstring part = PartNumber(facts);
    if (facts.guid.empty())
      facts.guid = L"'NA'";
    if (facts.modelName.empty())
      facts.modelName = L"'NA'";
    if (facts.brand.empty()) {
      Log(5, L"[DoInsertData] Function failed! Reason: m_brand = NULL");
      return E_FAIL;
    }
    usage::InsertRow row;
    if (!AddFixedColumns(table, facts, now, part, &row) ||
        !AddRequestColumns(table, count, columns, &row))
      return E_FAIL;
    return StoreRow(table, row, response);
  } catch (const std::bad_array_new_length&) {
    Log(3, L"[DoInsertData] Insert data failed: some arrays' count are not the same.");
    return ZHF_E_BAD_REQUEST;
  } catch (const std::exception&) {
    Log(3, L"[DoInsertData] Insert data failed.");
    return ZHF_E_BAD_REQUEST;
  }
}
