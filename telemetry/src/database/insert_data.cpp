// "InsertData": a collector's row, completed with the columns the plug-in fills itself, checked
// against the configuration and the literal forms, and stored through DoSQLCommand.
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

struct Row {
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

}  // namespace

bool CZHFPluginSample::ObtainBiosFacts() {
  {
    std::lock_guard<std::mutex> guard(m_rowCacheLock);
    if (m_biosKnown)
      return true;
  }
  KovoValueSet reply;
  const HRESULT result = QueryNoArgs(L"BiosYear", &reply);
  if (result != S_OK) {
    Log(6, L"[DoInsertData] Failed to get bios info!! return code: biosYearRet = %d",
        static_cast<int>(result));
    return false;
  }
  std::lock_guard<std::mutex> guard(m_rowCacheLock);
  m_BiosType = reply.GetUInt("Type");
  m_BiosYear = reply.GetUInt("Year");
  m_biosKnown = true;
  Log(6, L"[DoInsertData] Success get bios info. Type: %d, Year: %d", static_cast<int>(m_BiosType),
      static_cast<int>(m_BiosYear));
  return true;
}

// Each fact is asked until the host has answered it once, so one failed answer does not leave
// the rest of the run without it.
void CZHFPluginSample::ObtainDeviceFacts() {
  bool guid, model, brand, line;
  {
    std::lock_guard<std::mutex> guard(m_rowCacheLock);
    guid = m_guidKnown;
    model = m_modelKnown;
    brand = m_brandKnown;
    line = m_productLineKnown;
  }
  KovoValueSet reply;
  if (!guid && QueryNoArgs(L"SystemDeviceUUID", &reply) >= 0) {
    std::lock_guard<std::mutex> guard(m_rowCacheLock);
    m_guid = Quoted(reply.GetWString("SystemDeviceUUID"));
    m_guidKnown = true;
  }
  reply.Clear();
  if (!model && QueryNoArgs(L"ModelName", &reply) >= 0) {
    std::lock_guard<std::mutex> guard(m_rowCacheLock);
    m_model_name = Quoted(reply.GetWString("ModelName"));
    m_modelKnown = true;
  }
  reply.Clear();
  if (!brand && QueryNoArgs(L"SubBrand", &reply) >= 0) {
    std::lock_guard<std::mutex> guard(m_rowCacheLock);
    BrandWord(reply.GetInt("SubBrand"), &m_brand);
    m_brandKnown = true;
  }
  reply.Clear();
  if (!line && QueryNoArgs(L"ProductLine", &reply) >= 0) {
    std::lock_guard<std::mutex> guard(m_rowCacheLock);
    ProductLineWord(reply.GetInt("ProductLine"), &m_productLine);
    m_productLineKnown = true;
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

HRESULT CZHFPluginSample::DoInsertData(IZHFLibrary*, KovoValueSet* request,
                                       KovoValueSet* response) {
  try {
    if (!m_helpers.Valid() || m_bStarted.load() == 0) {
      Log(5, L"[DoInsertData] Function failed! Reason: dll or function pointer invalid.");
      return E_FAIL;
    }
    if (!ObtainBiosFacts())
      return E_FAIL;
    if (request == nullptr)
      return ZHF_E_BAD_REQUEST;
    const std::wstring table = request->GetWString("TableName");
    const int32_t count = request->GetInt("Count");
    const KovoValueSet* columns = request->GetChild("Columns");
    ObtainDeviceFacts();

    std::wstring guid, model, brand, productLine;
    uint32_t biosType = 0, biosYear = 0;
    {
      std::lock_guard<std::mutex> guard(m_rowCacheLock);
      guid = m_guid;
      model = m_model_name;
      brand = m_brand;
      productLine = m_productLine;
      biosType = m_BiosType;
      biosYear = m_BiosYear;
    }
    for (const std::string& entry : m_config.m_Filter_ModelNameList) {
      if (Quoted(NarrowToWide(entry)) == model) {
        Log(6, L"model: %s is in black list", model.c_str());
        return E_FAIL;
      }
    }
    const std::wstring now = Quoted(LocalTimeText());
    if (m_config.m_Filter_DeviceYearSys != 0) {
      const bool outside =
          (biosType == 1 && static_cast<int64_t>(biosYear) <= m_config.m_Filter_DeviceYearSys) ||
          (biosType == 2 && static_cast<int64_t>(biosYear) <= m_config.m_Filter_DeviceYearPnel);
      if (outside) {
        SYSTEMTIME local{};
        GetLocalTime(&local);
        Log(4,
            L"m_BiosYear:%d, yearNow: %d, m_Filter_DeviceYearSys: %d, m_Filter_DeviceYearPnel: %d",
            static_cast<int>(biosYear), static_cast<int>(local.wYear),
            m_config.m_Filter_DeviceYearSys, m_config.m_Filter_DeviceYearPnel);
        return E_FAIL;
      }
    }
    std::wstring part = L"'NA'";
    if (productLine == L"NB" || productLine == L"DT" || productLine == L"MBDT" ||
        productLine == L"NUC") {
      wchar_t buffer[260] = {0};
      GetOEMString(buffer);
      part = Quoted(buffer);
    }
    if (guid.empty())
      guid = L"'NA'";
    if (model.empty())
      model = L"'NA'";
    if (brand.empty()) {
      Log(5, L"[DoInsertData] Function failed! Reason: m_brand = NULL");
      return E_FAIL;
    }

    Row row;
    row.Add(L"datetime", now);
    if (table == L"GameLibrary")
      row.Add(L"guid_generic", guid);
    else if (table == L"Peripheral")
      row.Add(L"host_guid", guid);
    else
      row.Add(L"guid", guid);
    if (table != L"Peripheral")
      row.Add(L"model_name", model);
    const std::wstring appVersion = UwpVersion();
    if (table == L"SysInfo" || table == L"Pnel_SysInfo") {
      std::wstring host, live, update;
      const long hostError =
          GetRegistryKey(L"SOFTWARE\\KOVO\\BRISVEL SKARN Service", L"DisplayVersion", &host);
      const long liveError =
          GetRegistryKey(L"SOFTWARE\\WOW6432Node\\KOVO\\QYV Live Service", L"Version", &live);
      const long updateError =
          GetRegistryKey(L"SOFTWARE\\WOW6432Node\\KOVO\\Update", L"version", &update);
      const bool sys = table == L"SysInfo";
      if (!sys && appVersion.empty()) {
        Log(5, L"[DoInsertData] Function failed! Reason: app_version = NULL");
        return E_FAIL;
      }
      for (std::wstring* version : {&host, &live, &update})
        if (version->empty())
          *version = L"NA";
      const wchar_t* tag = sys ? L"SysInfo" : L"Pnel_SysInfo";
      Log(6, L"[DoInsertData] [%s] app_version = %s", tag, appVersion.c_str());
      // Both tables log the versions by the same words, whatever their columns are called.
      Log(6, L"[DoInsertData] [%s] VXservice_version = %s, nError = %d", tag, host.c_str(),
          static_cast<int>(hostError));
      Log(6, L"[DoInsertData] [%s] QLservice_version = %s, nError = %d", tag, live.c_str(),
          static_cast<int>(liveError));
      Log(6, L"[DoInsertData] [%s] Omaha_version = %s, nError = %d", tag, update.c_str(),
          static_cast<int>(updateError));
      if (sys) {
        Log(6, L"[DoInsertData] [SysInfo] m_brand = %s", brand.c_str());
        Log(6, L"[DoInsertData] [SysInfo] m_73pn = %s", part.c_str());
        row.Add(L"brand", brand);
        row.Add(L"'73pn'", part);
        row.Add(L"app_version", Quoted(appVersion));
        row.Add(L"VXservice_version", Quoted(host));
        row.Add(L"QLservice_version", Quoted(live));
        row.Add(L"Omaha_version", Quoted(update));
      } else {
        row.Add(L"app_version", Quoted(appVersion));
        row.Add(L"vxservice_version", Quoted(host));
        row.Add(L"qlservice_version", Quoted(live));
        row.Add(L"omaha_version", Quoted(update));
      }
    } else if (table == L"GameLibrary") {
      Log(6, L"[DoInsertData] [GameLibrary] m_brand = %s", brand.c_str());
      Log(6, L"[DoInsertData] [GameLibrary] m_73pn = %s", part.c_str());
      row.Add(L"brand", brand);
      row.Add(L"'73pn'", part);
    } else if (table == L"Peripheral") {
      std::wstring host;
      const long hostError =
          GetRegistryKey(L"SOFTWARE\\KOVO\\BRISVEL SKARN Service", L"DisplayVersion", &host);
      if (host.empty())
        host = L"NA";
      Log(6, L"[DoInsertData] [Peripheral] VX_Ver = %s, nError = %d", host.c_str(),
          static_cast<int>(hostError));
      row.Add(L"VX_Ver", Quoted(host));
    }

    // A refused request answers only E_FAIL to its sender, so the log says why.
    bool acceptable = IsPlainWord(table);
    if (!acceptable)
      Log(4, L"[DoInsertData] Refused: the table name %s is not a plain name", table.c_str());
    const int32_t last = columns != nullptr ? LargestIndex(*columns) : -1;
    for (int32_t i = 0; acceptable && i < count && i <= last; ++i) {
      const KovoValueSet* column = columns->GetChild(std::to_string(i));
      if (column == nullptr)
        continue;
      const std::wstring name = column->GetWString("Name");
      const std::wstring value = column->GetWString("Value");
      if (name == L"freq") {
        for (const std::string& entry : m_config.m_Filter_FreqList) {
          if (NarrowToWide(entry) == value) {
            Log(4, L"freq: %s is in black list", value.c_str());
            return E_FAIL;
          }
        }
      }
      if (!IsColumnName(name, true)) {
        Log(4, L"[DoInsertData] Refused: the column name %s is not a plain name", name.c_str());
        acceptable = false;
      } else if (!IsLiteralValue(value)) {
        Log(4, L"[DoInsertData] Refused: the value of %s is not a literal: %s", name.c_str(),
            value.c_str());
        acceptable = false;
      }
      const int at = row.Find(name);
      if (at < 0) {
        row.Add(name, value);
      } else if (name == L"datetime" || name == L"guid" || name == L"model_name") {
        row.values[at] = value;
      } else {
        Log(6, L"[DoInsertData] Caution: %s is assgined automatically!", name.c_str());
      }
    }
    if (!acceptable)
      return E_FAIL;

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
  } catch (const std::bad_array_new_length&) {
    Log(3, L"[DoInsertData] Insert data failed: some arrays' count are not the same.");
    return ZHF_E_BAD_REQUEST;
  } catch (const std::exception&) {
    Log(3, L"[DoInsertData] Insert data failed.");
    return ZHF_E_BAD_REQUEST;
  }
}
