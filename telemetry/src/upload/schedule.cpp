// The service instance's AutoUpdate worker: once an hour it decides whether to pack the
// database, to collect the device facts and to upload, from times kept in the registry.
#include <ctime>
#include <regex>
#include <string>

#include "database_mutex.h"
#include "file_and_key_reads.h"
#include "frame/zhf_identities.h"
#include "schedule_rules.h"
#include "system_calls.h"
#include "usage_plugin.h"
#include "win32.h"

extern "C" void SetThreadCrashHandlers(const GUID& pluginId, const wchar_t* pluginName,
                                       const wchar_t* taskName);

namespace {

constexpr DWORD kFirstWaitMs = 600000;
constexpr DWORD kHourMs = 3600000;

std::wstring ReadText(const wchar_t* path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::wstring();
  wchar_t buffer[513] = {0};
  DWORD size = 512 * sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS read =
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return read == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) ? std::wstring(buffer)
                                                                            : std::wstring();
}

}  // namespace

std::wstring ExtractQuotedDateTime(const std::wstring& text) {
  static const std::wregex pattern(L"'(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})'?");
  std::wsmatch match;
  if (!std::regex_search(text, match, pattern))
    return L"''";
  // Always one whole literal: the closing quote is added when the text lacks it.
  return L"'" + match[1].str() + L"'";
}

int32_t DaysBetweenDates(int year, int month, int day, time_t now) {
  struct tm recorded {};
  recorded.tm_year = year - 1900;
  recorded.tm_mon = month - 1;
  recorded.tm_mday = day;
  recorded.tm_isdst = 0;
  struct tm today {};
  localtime_r(&now, &today);
  today.tm_hour = today.tm_min = today.tm_sec = 0;
  today.tm_isdst = 0;
  const time_t then = mktime(&recorded);
  const time_t midnight = mktime(&today);
  return static_cast<int32_t>(difftime(midnight, then) / 86400.0);
}

void CZHFPluginSample::AutoUpdate() {
  SetThreadCrashHandlers(UsageStorePluginId, L"Usage Insight Plugin", L"UsageInsight - AutoUpdate");
  m_config.m_autoUpdateTimer = kFirstWaitMs;
  if (!IsServiceInstance())
    return;
  DWORD wait = WaitForSingleObject(m_stopEvent, kFirstWaitMs);
  m_config.m_autoUpdateTimer = kHourMs;
  while (wait != WAIT_OBJECT_0) {
    if (wait == WAIT_TIMEOUT)
      RunScheduleCycle();
    wait = WaitForSingleObject(m_stopEvent, m_config.m_autoUpdateTimer);
    m_config.m_autoUpdateTimer = kHourMs;
  }
  Log(6, L"[AutoUpdate] terminate plugin");
}

void CZHFPluginSample::RunScheduleCycle() {
  ReportLaunchCounts();
  HKEY database = nullptr;
  const bool opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, usage::kDatabaseKey, 0, KEY_READ,
                                    &database) == ERROR_SUCCESS;
  const time_t now = static_cast<time_t>(usage::UnixNow());
  if (opened) {
    const int year = static_cast<int>(usage::ReadDword(database, L"Update_Year").value_or(0));
    const int month = static_cast<int>(usage::ReadDword(database, L"Update_Month").value_or(0));
    const int day = static_cast<int>(usage::ReadDword(database, L"Update_Day").value_or(0));
    const int hour = static_cast<int>(usage::ReadDword(database, L"Update_Hour").value_or(0));
    const int minute = static_cast<int>(usage::ReadDword(database, L"Update_Min").value_or(0));
    const int second = static_cast<int>(usage::ReadDword(database, L"Update_Sec").value_or(0));
    const bool neverPacked = (year | month | day | hour | minute | second) == 0;
    Log(6, L"[AutoUpdate] Previous upload time = %d/%d/%d %d:%d:%d", year, month, day, hour, minute,
        second);
    struct tm local {};
    localtime_r(&now, &local);
    Log(6, L"[AutoUpdate] Now time = %d/%d/%d %d:%d:%d", local.tm_year + 1900, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    SetThreadCrashHandlers(UsageStorePluginId, L"Usage Insight Plugin",
                           L"UsageInsight - checkTimeDifference");
    const int32_t days = DaysBetweenDates(year, month, day, now);
    Log(6, L"[AutoUpdate] Check difference day, diff = %d day", days);
    if (neverPacked || days >= m_config.m_limit_update_day) {
      Log(6,
          L"[AutoUpdate] Check difference day below m_limit_update_day = %d, do package db to "
          L"upload folder",
          m_config.m_limit_update_day);
      const std::wstring activated =
          ExtractQuotedDateTime(ReadText(L"SOFTWARE\\KOVO\\Config", L"VX_OS_Activated"));
      const wchar_t* names[] = {L"freq", L"os_activated"};
      const wchar_t* values[] = {L"47", activated.c_str()};
      InsertData(L"SysInfo", names, values, 2);
      PackageDBtoUploadFolder();
      UpdateRegistryTime();
    } else if (usage::FileLength(m_dbPath) == 0) {
      // Measured and rebuilt under the mutex, so that the other instance cannot insert between.
      HelperLibraries::Use helpers(m_helpers);
      DatabaseMutexHold hold(m_hMutex, m_dbMutexTimeout);
      if (helpers && hold.Obtained() && usage::FileLength(m_dbPath) == 0)
        ReCreateDB();
    }
    if (IsDataCollectModel()) {
      const DWORD collected = usage::ReadDword(database, L"Data_Collect_Timer").value_or(0);
      Log(6, L"[AutoUpdate] Previous data collection time = %d", static_cast<int>(collected));
      Log(6, L"[AutoUpdate] Now time = %d", static_cast<int>(now));
      // Seconds since 1970 in 64 bits, the stored value read as unsigned: no wrap in 2038.
      const int32_t collectDays = static_cast<int32_t>(
          (static_cast<int64_t>(now) - static_cast<int64_t>(collected)) / 86400);
      Log(6, L"[AutoUpdate] Data collect difference day, diff = %d day", collectDays);
      if (collected == 0 || collectDays >= m_config.m_limit_data_collect_day) {
        Log(6,
            L"[AutoUpdate] Data collect difference day below m_limit_data_collect_day = %d, do "
            L"data collect",
            m_config.m_limit_data_collect_day);
        DoDataCollect();
      }
    }
  }
  const DWORD uploadAt = usage::ReadDword(opened ? database : nullptr, L"Upload_Timer").value_or(0);
  const int64_t current = usage::UnixNow();
  Log(6, L"[AutoUpdate] Now time = %d, next upload time = %d", static_cast<int>(current),
      static_cast<int>(uploadAt));
  if (current >= static_cast<int64_t>(uploadAt)) {
    Log(6, L"[AutoUpdate] Now time > next upload time, do UploadDB_V2");
    UploadDB_V2();
  }
  if (database != nullptr)
    RegCloseKey(database);
}

void CZHFPluginSample::UpdateRegistryTime() {
  Log(6, L"[UpdateRegistryTime] Update Registry Time IN");
  SYSTEMTIME now{};
  GetLocalTime(&now);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, usage::kDatabaseKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) == ERROR_SUCCESS) {
    const struct {
      const wchar_t* name;
      DWORD value;
    } values[] = {{L"Update_Year", now.wYear},  {L"Update_Month", now.wMonth},
                  {L"Update_Day", now.wDay},    {L"Update_Hour", now.wHour},
                  {L"Update_Min", now.wMinute}, {L"Update_Sec", now.wSecond}};
    for (const auto& value : values)
      RegSetValueExW(key, value.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.value),
                     sizeof(value.value));
    usage::FlushKey(key);
    RegCloseKey(key);
    Log(6, L"[UpdateRegistryTime] Update Registry Time success, time = %d/%d/%d %d:%d:%d",
        now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  }
  Log(6, L"[UpdateRegistryTime] Update Registry Time OUT");
}
