#include "registry_tree.h"

#include <algorithm>

#include "plat/text.h"

namespace plat::registry {

namespace {

// K is Key or const Key, so one body serves both constness.
template <typename K>
K* FindSubkeyIn(K& key, std::wstring_view name) {
  for (K& subkey : key.subkeys)
    if (plat::EqualsNoCase(subkey.name, name))
      return &subkey;
  return nullptr;
}

template <typename K>
K* FindKeyIn(K& root, const KeyPath& path) {
  K* key = &root;
  for (const auto& name : path) {
    key = FindSubkeyIn(*key, name);
    if (key == nullptr)
      return nullptr;
  }
  return key;
}

}  // namespace

const Key* FindSubkey(const Key& key, std::wstring_view name) {
  return FindSubkeyIn(key, name);
}
Key* FindSubkey(Key& key, std::wstring_view name) {
  return FindSubkeyIn(key, name);
}

const Value* FindValue(const Key& key, std::wstring_view name) {
  for (const auto& value : key.values)
    if (plat::EqualsNoCase(value.name, name))
      return &value;
  return nullptr;
}

const Key* FindKey(const Key& root, const KeyPath& path) {
  return FindKeyIn(root, path);
}
Key* FindKey(Key& root, const KeyPath& path) {
  return FindKeyIn(root, path);
}

Key* CreateKey(Key& root, const KeyPath& path, bool* created) {
  if (path.size() > kMaxKeyDepth)
    return nullptr;
  Key* key = &root;
  bool madeLast = false;
  for (const auto& name : path) {
    Key* next = FindSubkey(*key, name);
    madeLast = next == nullptr;
    if (madeLast) {
      key->subkeys.push_back(Key{name, {}, {}});
      next = &key->subkeys.back();
    }
    key = next;
  }
  if (created != nullptr)
    *created = madeLast;
  return key;
}

void SetValue(Key& key, std::wstring_view name, DWORD type, std::vector<BYTE> data) {
  for (auto& value : key.values) {
    if (plat::EqualsNoCase(value.name, name)) {
      value.type = type;
      value.data = std::move(data);
      return;
    }
  }
  key.values.push_back(Value{std::wstring(name), type, std::move(data)});
}

bool RemoveValue(Key& key, std::wstring_view name) {
  auto found = std::find_if(key.values.begin(), key.values.end(),
                            [&](const Value& v) { return plat::EqualsNoCase(v.name, name); });
  if (found == key.values.end())
    return false;
  key.values.erase(found);
  return true;
}

bool RemoveSubkey(Key& key, std::wstring_view name) {
  auto found = std::find_if(key.subkeys.begin(), key.subkeys.end(),
                            [&](const Key& k) { return plat::EqualsNoCase(k.name, name); });
  if (found == key.subkeys.end())
    return false;
  key.subkeys.erase(found);
  return true;
}

namespace {

template <typename T>
std::vector<const T*> InNameOrder(const std::vector<T>& items) {
  std::vector<std::pair<std::wstring, const T*>> keyed;
  keyed.reserve(items.size());
  for (const auto& item : items)
    keyed.emplace_back(plat::ToLower(item.name), &item);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const T*> ordered;
  ordered.reserve(keyed.size());
  for (const auto& entry : keyed)
    ordered.push_back(entry.second);
  return ordered;
}

}  // namespace

std::vector<const Key*> SubkeysInNameOrder(const Key& key) {
  return InNameOrder(key.subkeys);
}
std::vector<const Value*> ValuesInNameOrder(const Key& key) {
  return InNameOrder(key.values);
}

}  // namespace plat::registry
