#include "configuration.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace {

bool TakeInt(const nlohmann::json& object, const char* key, int32_t* value) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer())
    return false;
  // The number is read as 64 bits so that the range can be tested before narrowing: 3000000000 is
  // refused here and does not turn negative.
  const int64_t number = found->get<int64_t>();
  if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
    return false;
  *value = static_cast<int32_t>(number);
  return true;
}

bool TakeText(const nlohmann::json& object, const char* key, std::string* value) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string())
    return false;
  *value = found->get<std::string>();
  return true;
}

}  // namespace

std::vector<std::string> SplitPieces(const std::string& text, const char* separators) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    // With "," as separator, ",a,,b" goes like this: start moves to 1 and "a" is taken up to 2,
    // then start skips to 4 and "b" runs to the end of the text.
    start = text.find_first_not_of(separators, start);
    if (start == std::string::npos)
      break;
    const size_t end = text.find_first_of(separators, start);
    pieces.push_back(
        text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? text.size() : end;
  }
  return pieces;
}

ConfigReadOutcome ReadSettingLine(const std::string& line, UsageConfiguration* config) {
  try {
    const nlohmann::json root = nlohmann::json::parse(line);
    if (!root.is_object())
      return ConfigReadOutcome::OtherFailure;
    TakeText(root, "version", &config->m_version);
    int32_t number = 0;
    if (TakeInt(root, "limitUpdateDay", &number)) {
      config->m_Filter_LimitUpdateDay = number;
      config->m_limit_update_day = number;
    }
    if (TakeInt(root, "autoCheckDelayMins", &number)) {
      config->m_Filter_AutoCheckDelayMins = number;
      // Minutes to milliseconds, as the u32 timer holds them.
      config->m_autoUpdateTimer = static_cast<uint32_t>(static_cast<int64_t>(number) * 60000);
    }
    TakeInt(root, "deviceYearSys", &config->m_Filter_DeviceYearSys);
    TakeInt(root, "deviceYearPnel", &config->m_Filter_DeviceYearPnel);
    if (TakeText(root, "modelName", &config->m_Filter_ModelName))
      config->m_Filter_ModelNameList = SplitPieces(config->m_Filter_ModelName, "\r,");
    if (TakeText(root, "freq", &config->m_Filter_Freq))
      config->m_Filter_FreqList = SplitPieces(config->m_Filter_Freq, ",");
    TakeText(root, "biApplicationKey", &config->m_biApplicationKey);
    return ConfigReadOutcome::Read;
  } catch (const nlohmann::json::exception&) {
    return ConfigReadOutcome::OtherFailure;
  } catch (const std::exception&) {
    return ConfigReadOutcome::StandardException;
  }
}
