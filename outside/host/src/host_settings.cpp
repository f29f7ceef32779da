// "Query." answers from the machine's host settings: machine.json, "host" -> "queries", one
// member per query name (README.md gives the typing rules).
#include "plat/machine.h"
#include "plat/text.h"
#include "zhfhost/host.h"

namespace zhfhost {

namespace {

bool StoreTyped(const std::string& key, const nlohmann::json& typed, KovoValueSet* set);

bool Store(const std::string& key, const nlohmann::json& value, KovoValueSet* set) {
  if (value.is_string())
    return set->SetWString(key, plat::FromUtf8(value.get<std::string>()));
  if (value.is_boolean())
    return set->SetBool(key, value.get<bool>());
  if (value.is_number_integer() || value.is_number_unsigned())
    return set->SetInt(key, static_cast<int32_t>(value.get<int64_t>()));
  if (value.is_number_float())
    return set->SetDouble(key, value.get<double>());
  if (value.is_object()) {
    if (value.contains("$type"))
      return StoreTyped(key, value, set);
    KovoValueSet* child = set->CreateChild(key);
    if (child == nullptr)
      return false;
    for (const auto& [member, nested] : value.items())
      if (!Store(member, nested, child))
        return false;
    return true;
  }
  return false;
}

// {"$type": "u", "value": 2023}: the letters of zhfhost's request words.
bool StoreTyped(const std::string& key, const nlohmann::json& typed, KovoValueSet* set) {
  const nlohmann::json& type = typed["$type"];
  if (!type.is_string() || !typed.contains("value"))
    return false;
  const nlohmann::json& value = typed["value"];
  const std::string letter = type.get<std::string>();
  std::wstring word = plat::FromUtf8(key) + L"=" + plat::FromUtf8(letter) + L":";
  if (value.is_string())
    word += L"\"" + plat::FromUtf8(value.get<std::string>()) + L"\"";
  else if (value.is_boolean())
    word += value.get<bool>() ? L"1" : L"0";
  else if (value.is_number())
    word += plat::FromUtf8(value.dump());
  else
    return false;
  std::wstring error;
  KovoValueSet parsed;
  if (!ParseRequestWords(word, &parsed, &error))
    return false;
  set->CopyFrom(parsed);
  return true;
}

}  // namespace

bool QueryAnswer(const std::wstring& name, KovoValueSet* answer) {
  const nlohmann::json description = plat::MachineDescription();
  const auto host = description.find("host");
  if (host == description.end() || !host->is_object())
    return false;
  const auto queries = host->find("queries");
  if (queries == host->end() || !queries->is_object())
    return false;
  const auto found = queries->find(plat::ToUtf8(name));
  if (found == queries->end())
    return false;
  // An object answers with its members as the answer's own keys; anything else is the value
  // under the key named like the query.
  if (found->is_object() && !found->contains("$type")) {
    for (const auto& [member, value] : found->items())
      if (!Store(member, value, answer))
        return false;
    return true;
  }
  return Store(plat::ToUtf8(name), *found, answer);
}

}  // namespace zhfhost
