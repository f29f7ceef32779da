// The weekly device facts of eligible notebooks: BIOS identity, five classes of signed drivers
// and the Windows version, one UserBehavior row each (kinds 70 to 76).
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_and_key_reads.h"
#include "plat/text.h"
#include "schedule_rules.h"
#include "system_calls.h"
#include "usage_plugin.h"
#include "win32.h"
#include "wmi_reads.h"

namespace {

using usage::ConnectCimv2;
using usage::ForEachRow;
using usage::RunQuery;

struct DriverFact {
  const char* key;
  const char* arrayKey;
  const wchar_t* query;
  const wchar_t* finished;
};

const DriverFact kDrivers[] = {
    {"net", "NET",
     L"SELECT * FROM Win32_PnPSignedDriver where (DeviceClass=\"NET\" AND "
     L"DriverProviderName!=\"Microsoft\")",
     L"[DoDataCollect] Finish NET data collection"},
    {"hidclass", "HIDCLASS",
     L"SELECT * FROM Win32_PnPSignedDriver where (DeviceClass=\"HIDClass\" AND "
     L"DriverProviderName!=\"Microsoft\")",
     L"[DoDataCollect] Finish HIDCLASS data collection"},
    {"softwarecomponent", "SOFTWARECOMPONENT",
     L"SELECT * FROM Win32_PnPSignedDriver where (DeviceClass=\"SOFTWARECOMPONENT\")",
     L"[DoDataCollect] Finish SOFTWARECOMPONENT data collection"},
    {"bluetooth", "BLUETOOTH",
     L"SELECT * FROM Win32_PnPSignedDriver where (DeviceClass=\"BLUETOOTH\" AND "
     L"DriverProviderName!=\"Microsoft\")",
     L"[DoDataCollect] Finish BLUETOOTH data collection"},
    {"display", "DISPLAY",
     L"SELECT * FROM Win32_PnPSignedDriver where (DeviceClass=\"DISPLAY\" AND "
     L"DriverProviderName!=\"Microsoft\")",
     L"[DoDataCollect] Finish DISPLAY data collection"},
};

// A property read: false when Get does not answer S_OK; no value gives an empty text.
bool PropertyText(IWbemClassObject* row, const wchar_t* name, std::string* text) {
  ScopedVariant value;
  if (row->Get(name, 0, &value.value, nullptr, nullptr) != S_OK)
    return false;
  text->clear();
  if (value.value.vt == VT_BSTR && value.value.bstrVal != nullptr) {
    *text = plat::ToUtf8(std::wstring(value.value.bstrVal, SysStringLen(value.value.bstrVal)));
  } else if (value.value.vt != VT_EMPTY && value.value.vt != VT_NULL) {
    ScopedVariant converted;
    if (SUCCEEDED(VariantChangeType(&converted.value, &value.value, 0, VT_BSTR)) &&
        converted.value.bstrVal != nullptr)
      *text = plat::ToUtf8(converted.value.bstrVal);
  }
  return true;
}

}  // namespace

// The version line as the system's own version command prints it, from the registry: no
// command interpreter is started to learn it.
bool WindowsVersionLine(std::wstring* line) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  wchar_t build[64] = {0};
  DWORD size = 63 * sizeof(wchar_t);
  DWORD type = 0;
  const bool haveBuild = RegQueryValueExW(key, L"CurrentBuild", nullptr, &type,
                                          reinterpret_cast<BYTE*>(build), &size) == ERROR_SUCCESS &&
                         type == REG_SZ && build[0] != L'\0';
  const DWORD major = usage::ReadDword(key, L"CurrentMajorVersionNumber").value_or(10);
  const DWORD minor = usage::ReadDword(key, L"CurrentMinorVersionNumber").value_or(0);
  const DWORD revision = usage::ReadDword(key, L"UBR").value_or(0);
  RegCloseKey(key);
  if (!haveBuild)
    return false;
  *line = L"\r\nMicrosoft Windows [Version " + std::to_wstring(major) + L"." +
          std::to_wstring(minor) + L"." + build + L"." + std::to_wstring(revision) + L"]\r\n";
  return true;
}

// The text between the blank after the first "[" and the first "]" after it.
std::wstring VersionOf(const std::wstring& output) {
  const size_t first = output.find_first_not_of(L" \n\r\t");
  if (first == std::wstring::npos)
    return std::wstring();
  const std::wstring text = output.substr(first, output.find_last_not_of(L" \n\r\t") - first + 1);
  const size_t open = text.find(L'[');
  const size_t blank = open == std::wstring::npos ? open : text.find(L' ', open);
  const size_t close = blank == std::wstring::npos ? blank : text.find(L']', blank);
  if (close == std::wstring::npos)
    return std::wstring();
  return text.substr(blank + 1, close - blank - 1);
}

bool CZHFPluginSample::IsDataCollectModel() {
  if (m_helpers.Valid() && m_bStarted.load() != 0 && ObtainBiosFacts())
    ObtainDeviceFacts();
  const usage::RowFacts facts = m_rowFacts.Snapshot();
  return facts.productLine == L"NB" && (facts.brand == L"'QYV'" || facts.brand == L"'QOR'");
}

bool CZHFPluginSample::DoDataCollect() {
  const ComApartment apartment(COINIT_MULTITHREADED);
  if (!apartment.IsInitialized()) {
    OutputDebugStringW(L"Failed to initialize COM library. Error code = 0x");
    return false;
  }
  std::vector<std::pair<int, std::string>> facts;
  {
    ComPtr<IWbemServices> services;
    if (!ConnectCimv2(&services))
      return false;
    ComPtr<IEnumWbemClassObject> bios;
    if (!RunQuery(services.Get(), L"SELECT * FROM Win32_BIOS", bios.GetAddressOf())) {
      OutputDebugStringW(L"Query for operating system name failed.");
      return false;
    }
    nlohmann::ordered_json biosFact = nlohmann::ordered_json::object();
    ForEachRow(bios.Get(), [&](IWbemClassObject* row) {
      for (const wchar_t* name :
           {L"Name", L"Manufacturer", L"ReleaseDate", L"SMBIOSBIOSversion", L"Version"}) {
        std::string text;
        if (PropertyText(row, name, &text))
          biosFact[plat::ToUtf8(name)] = text;
      }
    });
    facts.emplace_back(70, biosFact.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    Log(6, L"[DoDataCollect] Finish BIOS data collection");

    int freq = 71;
    for (const DriverFact& driver : kDrivers) {
      ComPtr<IEnumWbemClassObject> rows;
      if (!RunQuery(services.Get(), driver.query, rows.GetAddressOf())) {
        OutputDebugStringW(L"Query for operating system name failed.");
        return false;
      }
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      ForEachRow(rows.Get(), [&](IWbemClassObject* row) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (const wchar_t* name : {L"DeviceName", L"DriverProviderName", L"DriverVersion"}) {
          std::string text;
          if (PropertyText(row, name, &text))
            object[plat::ToUtf8(name)] = text;
        }
        list.push_back(object);
      });
      nlohmann::ordered_json fact;
      fact[driver.arrayKey] = list;
      facts.emplace_back(freq++,
                         fact.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      Log(6, driver.finished);
    }
  }
  std::wstring versionLine;
  if (!WindowsVersionLine(&versionLine)) {
    OutputDebugStringW(L"popen failed!");
    return false;
  }
  nlohmann::ordered_json os;
  os["Version"] = plat::ToUtf8(VersionOf(versionLine));
  facts.emplace_back(76, os.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  Log(6, L"[DoDataCollect] Finish OS Version data collection");

  for (const auto& [freq, json] : facts) {
    const std::wstring kind = std::to_wstring(freq);
    const std::wstring value = L"'" + plat::FromUtf8(json) + L"'";
    const wchar_t* names[] = {L"freq", L"generic1"};
    const wchar_t* values[] = {kind.c_str(), value.c_str()};
    InsertData(L"UserBehavior", names, values, 2);
  }
  Log(6, L"[DoDataCollect] Update Registry Timer");
  const int64_t now = usage::UnixNow();
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, usage::kDatabaseKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) == ERROR_SUCCESS) {
    const DWORD timer = static_cast<DWORD>(now);
    RegSetValueExW(key, L"Data_Collect_Timer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timer),
                   sizeof(timer));
    usage::FlushKey(key);
    RegCloseKey(key);
    Log(6, L"[DoDataCollect] Update Registry Timer success, time = %d", static_cast<int>(now));
  }
  return true;
}
