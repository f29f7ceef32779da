// The registry as the layer holds it in memory: a tree of keys, each with its values. Names keep
// their case and are looked up without regard to it; value data is kept exactly as the caller's
// bytes, so every value reads back byte for byte.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "win32/types.h"

namespace plat::registry {

struct Value {
  std::wstring name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// A key's names by their folded form and in enumeration order, made on the first lookup in the
// key and dropped by every change made through the functions below, so that a lookup in a warm
// snapshot is a hash lookup however many entries the key has.
struct NameIndex {
  // The number of entries indexed.
  size_t count = 0;
  // Folded name (FoldedName) to the first entry of that name.
  std::unordered_map<std::wstring, size_t> byName;
  // Entries by name without regard to letter case, ties in their stored order; empty until the
  // key is first enumerated.
  std::vector<size_t> order;
  bool ordered = false;
};

std::wstring FoldedName(std::wstring_view name);

// An index is never changed once made, so a copy of a key shares it until either changes.
struct IndexSlot {
  IndexSlot() = default;
  IndexSlot(const IndexSlot& other) : index(std::const_pointer_cast<NameIndex>(other.Get())) {}
  IndexSlot& operator=(const IndexSlot& other) {
    Set(std::const_pointer_cast<NameIndex>(other.Get()));
    return *this;
  }
  // Moves keep a vector of keys from copying whole subtrees when it grows.
  IndexSlot(IndexSlot&& other) noexcept;
  IndexSlot& operator=(IndexSlot&& other) noexcept;
  void reset() { Set(nullptr); }
  // Another thread may index the same key of a shared snapshot at once.
  std::shared_ptr<const NameIndex> Get() const;
  void Set(std::shared_ptr<NameIndex> made);
  // An entry of the folded name was appended at `position`: an index that nothing else holds grows
  // in place, so that adding entries one by one does not index the whole key again each time.
  void Appended(std::wstring folded, size_t position);

 private:
  std::shared_ptr<NameIndex> index;
};

struct Key {
  std::wstring name;
  std::vector<Key> subkeys;
  std::vector<Value> values;
  mutable IndexSlot subkeyIndex;
  mutable IndexSlot valueIndex;
  // What the hive file held at this key that the layer cannot read (values of no known form,
  // names that clash or that no key may have, members of other kinds), kept as it was so that
  // writing the file again loses none of it; null when there is none. An entry of it goes when a
  // caller sets, creates or deletes an entry of the same name, or empties the key.
  std::shared_ptr<const nlohmann::json> unread;
};

using KeyPath = std::vector<std::wstring>;

// Levels of keys below a hive's root that Windows allows.
constexpr size_t kMaxKeyDepth = 512;

const Key* FindSubkey(const Key& key, std::wstring_view name);
Key* FindSubkey(Key& key, std::wstring_view name);
const Value* FindValue(const Key& key, std::wstring_view name);

// The key at `path` below `root`, or null.
const Key* FindKey(const Key& root, const KeyPath& path);
Key* FindKey(Key& root, const KeyPath& path);
// The key at `path`, creating the missing keys with the case given; `created` tells whether the
// last one is new. Null, with nothing created, for a path deeper than kMaxKeyDepth.
Key* CreateKey(Key& root, const KeyPath& path, bool* created);

// Sets or replaces a value; a replaced value keeps the case of its first name.
void SetValue(Key& key, std::wstring_view name, DWORD type, std::vector<BYTE> data);
bool RemoveValue(Key& key, std::wstring_view name);
bool RemoveSubkey(Key& key, std::wstring_view name);
// Removes every value and subkey, unread entries included.
void ClearKey(Key& key);

// The order of enumeration, for subkeys and values alike: by name, without regard to letter case,
// so that every process enumerates a key the same way however its file was written.
std::vector<const Key*> SubkeysInNameOrder(const Key& key);
std::vector<const Value*> ValuesInNameOrder(const Key& key);
// The entry at `position` of that order, or null past the end: an enumeration by index costs a
// lookup per step rather than a list of the whole key.
const Key* SubkeyInNameOrder(const Key& key, size_t position);
const Value* ValueInNameOrder(const Key& key, size_t position);

}  // namespace plat::registry
