/*
 * Turns registry changes into log lines and back, and carries them out on a key tree. ChangesLine
 * builds its array through ChangeJson; ChangesFromLine takes each item through ChangeOf, which
 * ends in ChangeIsValid. ApplyChange does no checking of its own, so a change from elsewhere has
 * to pass ChangeIsValid first.
 */
#include "registry_changes.h"

#include <nlohmann/json.hpp>

#include "plat/text.h"
#include "registry_codec.h"

namespace plat::registry {

namespace {

using Json = nlohmann::json;

const char* OpName(Change::Kind kind) {
  switch (kind) {
    case Change::Kind::kCreateKey:
      return "key";
    case Change::Kind::kSetValue:
      return "set";
    case Change::Kind::kDeleteValue:
      return "delete_value";
    case Change::Kind::kDeleteKey:
      return "delete_key";
    case Change::Kind::kClearKey:
      return "clear";
  }
  return "key";
}

// Searches by way of OpName, so the names read are exactly the names written. A new kind must be
// added to this list as well as to OpName, or its lines are refused on reading. *kind is left
// alone for an unknown name.
bool KindOf(const std::string& name, Change::Kind* kind) {
  for (auto candidate :
       {Change::Kind::kCreateKey, Change::Kind::kSetValue, Change::Kind::kDeleteValue,
        Change::Kind::kDeleteKey, Change::Kind::kClearKey}) {
    if (name == OpName(candidate)) {
      *kind = candidate;
      return true;
    }
  }
  return false;
}

Json ChangeJson(const Change& change) {
  Json path = Json::array();
  for (const auto& name : change.path)
    path.push_back(plat::ToUtf8(name));
  Json json = {{"op", OpName(change.kind)}, {"key", std::move(path)}};
  if (change.kind == Change::Kind::kSetValue || change.kind == Change::Kind::kDeleteValue)
    json["name"] = plat::ToUtf8(change.value.name);
  if (change.kind == Change::Kind::kSetValue)
    json["value"] = ValueToJson(change.value);
  return json;
}

bool ChangeOf(const Json& json, Change* change) {
  if (!json.is_object())
    return false;
  auto op = json.find("op");
  auto path = json.find("key");
  // The kind is stored as soon as the name is known, so a false return can leave *change half
  // filled.
  if (op == json.end() || !op->is_string() || !KindOf(op->get<std::string>(), &change->kind) ||
      path == json.end() || !path->is_array() || path->size() > kMaxKeyDepth)
    return false;
  change->path.clear();
  for (const auto& name : *path) {
    if (!name.is_string())
      return false;
    change->path.push_back(plat::FromUtf8(name.get<std::string>()));
  }
  change->value = Value{};
  if (change->kind == Change::Kind::kSetValue || change->kind == Change::Kind::kDeleteValue) {
    auto name = json.find("name");
    if (name == json.end() || !name->is_string())
      return false;
    change->value.name = plat::FromUtf8(name->get<std::string>());
    if (change->kind == Change::Kind::kSetValue) {
      auto value = json.find("value");
      // This replaces the whole value, its name included, which is why the name is passed in
      // again.
      if (value == json.end() || !ValueFromJson(name->get<std::string>(), *value, &change->value))
        return false;
    }
  }
  return ChangeIsValid(*change);
}

}  // namespace

bool ChangeIsValid(const Change& change) {
  if (change.path.size() > kMaxKeyDepth)
    return false;
  // The root has no parent to be removed from, and ApplyChange would step before the start of an
  // empty path.
  if (change.kind == Change::Kind::kDeleteKey && change.path.empty())
    return false;
  for (const auto& name : change.path)
    if (name.empty() || name.find(L'\\') != std::wstring::npos)
      return false;
  return true;
}

void ApplyChange(Key& root, const Change& change) {
  switch (change.kind) {
    case Change::Kind::kCreateKey:
      CreateKey(root, change.path, nullptr);
      return;
    case Change::Kind::kSetValue:
      if (Key* key = CreateKey(root, change.path, nullptr))
        SetValue(*key, change.value.name, change.value.type, change.value.data);
      return;
    case Change::Kind::kDeleteValue:
      if (Key* key = FindKey(root, change.path))
        RemoveValue(*key, change.value.name);
      return;
    case Change::Kind::kDeleteKey: {
      // Needs a path that is not empty. For A\B the parent path is A, and B is then removed from
      // it.
      KeyPath parentPath(change.path.begin(), change.path.end() - 1);
      if (Key* parent = FindKey(root, parentPath))
        RemoveSubkey(*parent, change.path.back());
      return;
    }
    case Change::Kind::kClearKey:
      if (Key* key = FindKey(root, change.path))
        ClearKey(*key);
      return;
  }
}

std::string ChangesLine(const Changes& changes) {
  Json line = Json::array();
  for (const auto& change : changes)
    line.push_back(ChangeJson(change));
  // An indent of -1 keeps the array on one line, and JSON escapes newlines inside strings, so the
  // one added below is the only raw newline. Invalid UTF-8 is replaced instead of throwing.
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

bool ChangesFromLine(std::string_view line, Changes* changes) {
  Json json = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  // A line that does not parse gives a discarded value, which is no array either. When a later
  // item is refused, *changes still holds the items before it, so a caller must drop the list on
  // false.
  if (!json.is_array())
    return false;
  changes->clear();
  for (const auto& item : json) {
    Change change;
    if (!ChangeOf(item, &change))
      return false;
    changes->push_back(std::move(change));
  }
  return true;
}

}  // namespace plat::registry
