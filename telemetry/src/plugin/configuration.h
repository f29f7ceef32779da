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
  // testUploadServer: the host of the test upload service that uploads go to in debug mode (on
  // port 8443). Empty when none is set or the text is not a host name: debug uploads then wait.
  std::wstring m_testUploadServer;
  // RawInputModelList: the models on which the input usage collector runs. A system-family name
  // matches the whole family name, a prefix the start of the model name; both case-sensitive.
  // Empty lists keep the collector off.
  std::vector<std::wstring> m_rawInputFamilyNames;
  std::vector<std::wstring> m_rawInputModelPrefixes;
};

// True when the machine's system-family name or model name is on RawInputModelList.
bool FamilyNameListed(const UsageConfiguration& config, const std::wstring& familyName);
bool ModelNameListed(const UsageConfiguration& config, const std::wstring& modelName);

enum class ConfigReadOutcome { Read, StandardException, OtherFailure };

// Takes every known key of the JSON object on `line` into `config`, in the order of the keys'
// table; values taken before a failure stay. A key whose value has another type is skipped.
ConfigReadOutcome ReadSettingLine(const std::string& line, UsageConfiguration* config);

// The strtok rule: every character of `separators` separates, runs count as one, empty pieces
// are dropped.
std::vector<std::string> SplitPieces(const std::string& text, const char* separators);
