// "CountVXLaunch" and the weekly launch report: launches per source and day in the period
// counter "VX_APP_Launch", one UserBehavior row of kind 81 per finished period.
#include <nlohmann/json.hpp>

#include "frame/zhf_identities.h"
#include "plat/text.h"
#include "schedule_rules.h"
#include "text_conversion.h"
#include "usage_plugin.h"

namespace {

constexpr const wchar_t* kLaunchCounter = L"VX_APP_Launch";

int32_t LastPeriodOf(const KovoValueSet& report, const char* source) {
  const KovoValueSet* counts = report.GetChild(source);
  return counts != nullptr ? counts->GetInt("TotalOfLastPeriod") : 0;
}

}  // namespace

// The launch JSON, written by the JSON writer so that any version text stays one JSON string.
std::string LaunchJson(const std::wstring& version, int32_t qyv, int32_t icon) {
  nlohmann::ordered_json launch;
  launch["brisvel_skarn_launch"] = plat::ToUtf8(version);
  launch["launch_Count_QYVKey"] = std::to_string(qyv);
  launch["Launch_Count_Icon"] = std::to_string(icon);
  nlohmann::ordered_json row;
  row["VX_APP_Launch"] = nlohmann::ordered_json::array({launch});
  return row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

HRESULT CZHFPluginSample::DoCountVXLaunch(IZHFLibrary*, KovoValueSet* request, KovoValueSet*) {
  if (request == nullptr)
    return S_OK;
  KovoValueSet walk(*request);
  walk.ResetCursor();
  std::string key;
  ZHFValue* value = nullptr;
  while (walk.NextEntry(&key, &value)) {
    int32_t amount = 0;
    if (value->ReadInt(&amount))
      m_periodCounters.Accumulate(UsageStorePluginId, kLaunchCounter, key,
                                  static_cast<uint32_t>(amount));
  }
  return S_OK;
}

void CZHFPluginSample::ReportLaunchCounts() {
  const std::vector<ExpiredReport> expired = m_periodCounters.GetExpired();
  if (expired.empty())
    return;
  KovoValueSet info;
  std::wstring version;
  if (QueryNoArgs(L"UWPInfo", &info) >= 0)
    version = info.GetWString("Version");
  if (version.empty())
    version = L"N/A";
  for (const ExpiredReport& report : expired) {
    if (report.name != kLaunchCounter)
      continue;
    const int32_t qyv = LastPeriodOf(*report.report, "QYV_KEY");
    const int32_t icon = LastPeriodOf(*report.report, "ICON");
    const std::wstring value = L"'" + plat::FromUtf8(LaunchJson(version, qyv, icon)) + L"'";
    const wchar_t* names[] = {L"freq", L"generic1"};
    const wchar_t* values[] = {L"81", value.c_str()};
    const HRESULT inserted = InsertData(L"UserBehavior", names, values, 2);
    if (inserted >= 0)
      m_periodCounters.Reset(report.owner, kLaunchCounter);
    Log(inserted >= 0 ? 6 : 2, L"insert data - VX_APP_Launch, ver:%s, qyv:%d, icon:%d, ret:%s",
        version.c_str(), qyv, icon, TitleBool(inserted >= 0));
    return;
  }
}
