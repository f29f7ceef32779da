// The usage plug-in's configuration: the values that config.json carries and their defaults, and
// the reading of its first line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct UsageConfiguration {
  std::string m_version;
  int32_t m_limit_update_day = 4;
  int32_t m_limit_data_collect_day = 7;
  uint32_t m_autoUpdateTimer = 3600000;
  int32_t m_Filter_LimitUpdateDay = 0;
  int32_t m_Filter_AutoCheckDelayMins = 0;
  int32_t m_Filter_DeviceYearSys = 0;
  int32_t m_Filter_DeviceYearPnel = 0;
  std::string m_Filter_ModelName;
  std::string m_Filter_Freq;
  std::vector<std::string> m_Filter_ModelNameList;
  std::vector<std::string> m_Filter_FreqList;
  // The behaviour-event service's application key: a setting of the sealed configuration.
  std::string m_biApplicationKey;
};

enum class ConfigReadOutcome { Read, StandardException, OtherFailure };

// Takes every known key of the JSON object on `line` into `config`, in the order of the keys'
// table; values taken before a failure stay. A key whose value has another type is skipped.
ConfigReadOutcome ReadSettingLine(const std::string& line, UsageConfiguration* config);

// The strtok rule: every character of `separators` separates, runs count as one, empty pieces
// are dropped.
std::vector<std::string> SplitPieces(const std::string& text, const char* separators);
