// "Query." answers from the machine's host facts: the members of machine.json's "host" section,
// each turned into the keys and types that the plug-ins read (README.md has the table). A fact
// that does not fit its type is a description error, never a value cut to fit.
#include <cmath>
#include <limits>

#include "plat/machine.h"
#include "plat/text.h"
#include "zhfhost/host.h"

namespace zhfhost {

namespace {

using nlohmann::json;

enum class Kind { String, Int, UInt, Bool, Entries };

struct Field {
  const char* member;  // in the "host" section, or in the fact's own object
  const char* key;     // of the answer
  Kind kind;
};

struct Fact {
  const wchar_t* query;
  const char* member;  // null: the fields are members of the host section itself
  std::vector<Field> fields;
};

const std::vector<Fact>& Facts() {
  static const std::vector<Fact> facts = {
      {L"ModelName",
       nullptr,
       {{"modelName", "ModelName", Kind::String},
        {"marketingName", "MarketingName", Kind::String},
        {"systemFamilyName", "SystemFamilyName", Kind::String}}},
      {L"SerialNumber", nullptr, {{"serialNumber", "SerialNumber", Kind::String}}},
      {L"Manufacturer", nullptr, {{"manufacturer", "Manufacturer", Kind::String}}},
      {L"SystemDeviceUUID", nullptr, {{"systemDeviceUUID", "SystemDeviceUUID", Kind::String}}},
      {L"ProductLine", nullptr, {{"productLine", "ProductLine", Kind::Int}}},
      {L"SubBrand", nullptr, {{"subBrand", "SubBrand", Kind::Int}}},
      {L"BiosYear", "biosYear", {{"type", "Type", Kind::UInt}, {"year", "Year", Kind::UInt}}},
      {L"UWPInfo",
       "uwpInfo",
       {{"IsInstalled", "IsInstalled", Kind::Bool},
        {"Version", "Version", Kind::String},
        {"PPRead", "PPRead", Kind::Bool},
        {"PPAgreed", "PPAgreed", Kind::Bool}}},
      {L"AppService", "appService", {{nullptr, nullptr, Kind::Entries}}},
  };
  return facts;
}

bool Fail(std::wstring* error, const std::string& where, const std::string& reason) {
  if (error != nullptr)
    *error = plat::FromUtf8((where.empty() ? "host" : "host." + where) + ": " + reason);
  return false;
}

bool StoreEntries(const std::string& where, const json& object, KovoValueSet* set,
                  std::wstring* error);

// One free-form entry: a text is a String, true/false a Bool, a whole number an Int, a real a
// Double, an object a child set; {"$type": "u", "value": 7} picks a type letter of the request
// words.
bool StoreEntry(const std::string& where, const std::string& key, const json& value,
                KovoValueSet* set, std::wstring* error) {
  if (key.empty() || key.size() > 255)
    return Fail(error, where, "a key of 1 to 255 bytes expected");
  if (value.is_object() && value.contains("$type")) {
    const json& type = value["$type"];
    const auto found = value.find("value");
    if (!type.is_string() || type.get<std::string>().size() != 1 || found == value.end())
      return Fail(error, where, "{\"$type\": LETTER, \"value\": V} expected");
    std::wstring text;
    if (found->is_string())
      text = plat::FromUtf8(found->get<std::string>());
    else if (found->is_boolean())
      text = found->get<bool>() ? L"1" : L"0";
    else if (found->is_number())
      text = plat::FromUtf8(found->dump());
    else
      return Fail(error, where, "a text, number or boolean value expected");
    std::wstring reason;
    if (!StoreRequestValue(set, key, static_cast<wchar_t>(type.get<std::string>()[0]), text,
                           &reason))
      return Fail(error, where, plat::ToUtf8(reason));
    return true;
  }
  if (value.is_object()) {
    KovoValueSet* child = set->CreateChild(key);
    return child != nullptr && StoreEntries(where, value, child, error);
  }
  if (value.is_string())
    return set->SetWString(key, plat::FromUtf8(value.get<std::string>()));
  if (value.is_boolean())
    return set->SetBool(key, value.get<bool>());
  if (value.is_number_integer()) {
    const bool fits =
        value.is_number_unsigned()
            ? value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
            : value.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                  value.get<int64_t>() <= std::numeric_limits<int32_t>::max();
    if (!fits)
      return Fail(error, where, value.dump() + " does not fit an Int (use $type)");
    return set->SetInt(key, static_cast<int32_t>(value.get<int64_t>()));
  }
  if (value.is_number_float())
    return set->SetDouble(key, value.get<double>());
  return Fail(error, where, "a text, number, boolean or object expected");
}

bool StoreEntries(const std::string& where, const json& object, KovoValueSet* set,
                  std::wstring* error) {
  for (const auto& [member, value] : object.items())
    if (!StoreEntry(where + "." + member, member, value, set, error))
      return false;
  return true;
}

bool StoreField(const std::string& where, const Field& field, const json& value, KovoValueSet* set,
                std::wstring* error) {
  switch (field.kind) {
    case Kind::String:
      if (!value.is_string())
        return Fail(error, where, "a text expected");
      return set->SetWString(field.key, plat::FromUtf8(value.get<std::string>()));
    case Kind::Bool:
      if (!value.is_boolean())
        return Fail(error, where, "true or false expected");
      return set->SetBool(field.key, value.get<bool>());
    case Kind::Int:
      if (!value.is_number_integer() ||
          (value.is_number_unsigned() &&
           value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) ||
          (!value.is_number_unsigned() &&
           (value.get<int64_t>() < std::numeric_limits<int32_t>::min() ||
            value.get<int64_t>() > std::numeric_limits<int32_t>::max())))
        return Fail(error, where,
                    value.dump() + " is not a whole number from -2147483648 to 2147483647");
      return set->SetInt(field.key, static_cast<int32_t>(value.get<int64_t>()));
    case Kind::UInt:
      if (!value.is_number_unsigned() || value.get<uint64_t>() > UINT32_MAX)
        return Fail(error, where, value.dump() + " is not a whole number from 0 to 4294967295");
      return set->SetUInt(field.key, static_cast<uint32_t>(value.get<uint64_t>()));
    case Kind::Entries:
      if (!value.is_object())
        return Fail(error, where, "an object expected");
      return StoreEntries(where, value, set, error);
  }
  return false;
}

// Fills `answer` from the fact; kFound false when the description holds none of its members.
bool BuildAnswer(const json& host, const Fact& fact, KovoValueSet* answer, bool* found,
                 std::wstring* error) {
  *found = false;
  const json* source = &host;
  std::string prefix;
  if (fact.member != nullptr) {
    const auto member = host.find(fact.member);
    if (member == host.end())
      return true;
    prefix = std::string(fact.member);
    if (fact.fields.front().kind == Kind::Entries) {
      *found = true;
      return StoreField(prefix, fact.fields.front(), *member, answer, error);
    }
    if (!member->is_object())
      return Fail(error, prefix, "an object expected");
    source = &*member;
    prefix += ".";
  }
  for (const Field& field : fact.fields) {
    const auto value = source->find(field.member);
    if (value == source->end())
      continue;
    *found = true;
    if (!StoreField(prefix + field.member, field, *value, answer, error))
      return false;
  }
  return true;
}

json HostSection() {
  const json description = plat::MachineDescription();
  const auto host = description.find("host");
  if (host == description.end() || !host->is_object())
    return json::object();
  return *host;
}

}  // namespace

QueryOutcome QueryAnswer(const std::wstring& name, KovoValueSet* answer, std::wstring* error) {
  const json host = HostSection();
  for (const Fact& fact : Facts()) {
    if (name != fact.query)
      continue;
    bool found = false;
    if (!BuildAnswer(host, fact, answer, &found, error)) {
      answer->Clear();
      return QueryOutcome::BadFact;
    }
    return found ? QueryOutcome::Answered : QueryOutcome::Unknown;
  }
  return QueryOutcome::Unknown;
}

bool CheckHostFacts(std::wstring* error) {
  const nlohmann::json description = plat::MachineDescription();
  const auto section = description.find("host");
  if (section != description.end() && !section->is_object())
    return Fail(error, "", "the host section is not an object");
  const json host = HostSection();
  for (const Fact& fact : Facts()) {
    KovoValueSet answer;
    bool found = false;
    if (!BuildAnswer(host, fact, &answer, &found, error))
      return false;
  }
  return true;
}

}  // namespace zhfhost
