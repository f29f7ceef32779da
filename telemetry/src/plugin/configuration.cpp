#include "configuration.h"

#include "plat/text.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace {

bool TakeInt(const nlohmann::json& object, const char* key, int32_t* value) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer())
    return false;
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

void TakeTexts(const nlohmann::json& object, const char* key, std::vector<std::wstring>* values) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array())
    return;
  values->clear();
  for (const nlohmann::json& item : *found)
    if (item.is_string() && !item.get<std::string>().empty())
      values->push_back(plat::FromUtf8(item.get<std::string>()));
}

// Letters, digits, "-" and "." only, and short enough for the upload client's 256-character
// override value: the name goes into the registry for the client and into its URLs.
void TakeHostName(const nlohmann::json& object, const char* key, std::wstring* value) {
  std::string text;
  if (!TakeText(object, key, &text))
    return;
  const bool plain = !text.empty() && text.size() <= 253 &&
                     text.find_first_not_of(
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                         "0123456789-.") == std::string::npos;
  *value = plain ? plat::FromUtf8(text) : std::wstring();
}

void TakeModelList(const nlohmann::json& root, UsageConfiguration* config) {
  const auto list = root.find("rawInputModelList");
  if (list == root.end() || !list->is_object())
    return;
  TakeTexts(*list, "systemFamilyNames", &config->m_rawInputFamilyNames);
  TakeTexts(*list, "modelNamePrefixes", &config->m_rawInputModelPrefixes);
}

}  // namespace

bool FamilyNameListed(const UsageConfiguration& config, const std::wstring& familyName) {
  for (const std::wstring& name : config.m_rawInputFamilyNames)
    if (name == familyName)
      return true;
  return false;
}

bool ModelNameListed(const UsageConfiguration& config, const std::wstring& modelName) {
  for (const std::wstring& prefix : config.m_rawInputModelPrefixes)
    if (modelName.size() >= prefix.size() && modelName.compare(0, prefix.size(), prefix) == 0)
      return true;
  return false;
}

std::vector<std::string> SplitPieces(const std::string& text, const char* separators) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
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
    TakeHostName(root, "testUploadServer", &config->m_testUploadServer);
    TakeModelList(root, config);
    return ConfigReadOutcome::Read;
  } catch (const nlohmann::json::exception&) {
    return ConfigReadOutcome::OtherFailure;
  } catch (const std::exception&) {
    return ConfigReadOutcome::StandardException;
  }
}
