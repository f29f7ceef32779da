/*
 * Searches, edits and enumerates the in-memory key tree, matching names without regard to case.
 * Lookups and enumerations go through an index kept in each key's slot, which is built on demand
 * even for a const key, so threads reading the same tree share it under one mutex. Changes edit
 * the vectors directly and then either extend the index or drop it, because it stores positions
 * that an erase would shift. Creating, setting or removing an entry also discards unread JSON of
 * the same name, so that the two cannot both claim it.
 */
#include "registry_tree.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "plat/text.h"

namespace plat::registry {

namespace {

// One mutex serves every slot, and it is held only while an index pointer is read, swapped or
// extended, not while an index is built. It is allocated and never freed, so it stays usable
// during static destruction.
std::mutex& IndexMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Drops the unread entries of `member` ("keys" or "values") named `name` without regard to case:
// the caller's entry of that name takes their place.
void ForgetUnread(Key& key, const char* member, std::wstring_view name) {
  if (!key.unread || !key.unread->is_object())
    return;
  auto entries = key.unread->find(member);
  if (entries == key.unread->end() || !entries->is_object())
    return;
  auto named = [&](const std::string& entry) {
    return plat::EqualsNoCase(plat::FromUtf8(entry), name);
  };
  // Looking first avoids copying the whole JSON object in the usual case where nothing matches.
  bool found = false;
  for (const auto& [entry, unused] : entries->items())
    found = found || named(entry);
  if (!found)
    return;
  // The unread object is const and may be shared with copies of this key, so the edit is made on a
  // fresh copy and the others keep what they had.
  auto kept = std::make_shared<nlohmann::json>(*key.unread);
  nlohmann::json& list = (*kept)[member];
  for (auto it = list.begin(); it != list.end();)
    it = named(it.key()) ? list.erase(it) : std::next(it);
  // An emptied member is removed too, so that an object with nothing left becomes a null pointer
  // below.
  if (list.empty())
    kept->erase(member);
  key.unread = kept->empty() ? nullptr : std::move(kept);
}

}  // namespace

// Index entries and the names looked up must both be folded here, or the hash lookup would miss.
std::wstring FoldedName(std::wstring_view name) {
  std::wstring folded(name);
  for (wchar_t& c : folded)
    c = plat::FoldCase(c);
  return folded;
}

std::shared_ptr<const NameIndex> IndexSlot::Get() const {
  std::lock_guard lock(IndexMutex());
  return index;
}

void IndexSlot::Set(std::shared_ptr<NameIndex> made) {
  std::lock_guard lock(IndexMutex());
  index = std::move(made);
}

IndexSlot::IndexSlot(IndexSlot&& other) noexcept {
  std::lock_guard lock(IndexMutex());
  index = std::move(other.index);
}

IndexSlot& IndexSlot::operator=(IndexSlot&& other) noexcept {
  if (this != &other) {
    std::lock_guard lock(IndexMutex());
    index = std::move(other.index);
  }
  return *this;
}

void IndexSlot::Appended(std::wstring folded, size_t position) {
  std::lock_guard lock(IndexMutex());
  // Growing in place is allowed only when the slot is the sole holder, since a reader or a copied
  // key may be using the same index. The count must also equal the new position: with 3 entries
  // indexed, an append at position 3 extends it to 4, while one at position 5 means entries were
  // missed and the index is dropped.
  if (!index || index.use_count() != 1 || index->count != position) {
    index.reset();
    return;
  }
  index->byName.emplace(std::move(folded), position);
  index->count = position + 1;
  // The new name may sort anywhere, so the order is discarded and the next enumeration builds it
  // again.
  index->order.clear();
  index->ordered = false;
}

namespace {

// Two threads may both find no usable index and build one each; the later Set wins, and each goes
// on with the index it holds. An ordered index also serves plain lookups, but an unordered one is
// rebuilt whole when an order is asked for.
template <typename T>
std::shared_ptr<const NameIndex> IndexOf(const std::vector<T>& items, IndexSlot& slot,
                                         bool ordered) {
  std::shared_ptr<const NameIndex> held = slot.Get();
  // A change outside the functions here that adds or removes entries changes the count.
  if (held && held->count == items.size() && (held->ordered || !ordered))
    return held;
  auto index = std::make_shared<NameIndex>();
  index->count = items.size();
  index->byName.reserve(items.size());
  // emplace keeps the entry already there, so among names that fold alike the first position wins.
  for (size_t i = 0; i < items.size(); ++i)
    index->byName.emplace(FoldedName(items[i].name), i);
  if (ordered) {
    std::vector<std::pair<std::wstring, size_t>> keyed;
    keyed.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
      keyed.emplace_back(plat::ToLower(items[i].name), i);
    // For the names "b", "A", "c" the order becomes 1, 0, 2. The stable sort leaves names that
    // differ only in case in their stored order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    index->order.reserve(keyed.size());
    for (const auto& entry : keyed)
      index->order.push_back(entry.second);
    index->ordered = true;
  }
  slot.Set(index);
  return index;
}

// The position of the entry named `name`, or items.size() when there is none.
template <typename T>
size_t PositionOf(const std::vector<T>& items, IndexSlot& slot, std::wstring_view name) {
  std::shared_ptr<const NameIndex> index = IndexOf(items, slot, /*ordered=*/false);
  auto found = index->byName.find(FoldedName(name));
  if (found == index->byName.end())
    return items.size();
  // The position is checked against the entry itself, since an equal count does not prove that the
  // entries stayed where they were.
  if (found->second < items.size() && plat::EqualsNoCase(items[found->second].name, name))
    return found->second;
  // The entries moved since the index was made: look the slow way.
  for (size_t i = 0; i < items.size(); ++i)
    if (plat::EqualsNoCase(items[i].name, name))
      return i;
  return items.size();
}

// K is Key or const Key, so one body serves both constness.
template <typename K>
K* FindSubkeyIn(K& key, std::wstring_view name) {
  const size_t at = PositionOf(key.subkeys, key.subkeyIndex, name);
  return at < key.subkeys.size() ? &key.subkeys[at] : nullptr;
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
  const size_t at = PositionOf(key.values, key.valueIndex, name);
  return at < key.values.size() ? &key.values[at] : nullptr;
}

const Key* FindKey(const Key& root, const KeyPath& path) {
  return FindKeyIn(root, path);
}
Key* FindKey(Key& root, const KeyPath& path) {
  return FindKeyIn(root, path);
}

// An empty path returns the root with `created` false. The returned pointer lies inside its
// parent's vector, so adding or removing a sibling later can invalidate it.
Key* CreateKey(Key& root, const KeyPath& path, bool* created) {
  if (path.size() > kMaxKeyDepth)
    return nullptr;
  Key* key = &root;
  bool madeLast = false;
  for (const auto& name : path) {
    Key* next = FindSubkey(*key, name);
    // Once one key is missing, all below it are too. For A\B\C with only A present this goes
    // false, true, true, and `created` reports true.
    madeLast = next == nullptr;
    if (madeLast) {
      ForgetUnread(*key, "keys", name);
      key->subkeys.push_back(Key{});
      key->subkeys.back().name = name;
      // The lookup above has already indexed this key and released its hold, so the append can
      // usually extend that index.
      key->subkeyIndex.Appended(FoldedName(name), key->subkeys.size() - 1);
      next = &key->subkeys.back();
    }
    key = next;
  }
  if (created != nullptr)
    *created = madeLast;
  return key;
}

void SetValue(Key& key, std::wstring_view name, DWORD type, std::vector<BYTE> data) {
  ForgetUnread(key, "values", name);
  const size_t at = PositionOf(key.values, key.valueIndex, name);
  if (at < key.values.size()) {
    key.values[at].type = type;
    key.values[at].data = std::move(data);
    return;
  }
  key.values.push_back(Value{std::wstring(name), type, std::move(data)});
  key.valueIndex.Appended(FoldedName(name), key.values.size() - 1);
}

// The result tells only whether an entry of `values` was removed; an unread entry of that name
// goes either way.
bool RemoveValue(Key& key, std::wstring_view name) {
  ForgetUnread(key, "values", name);
  auto found = std::find_if(key.values.begin(), key.values.end(),
                            [&](const Value& v) { return plat::EqualsNoCase(v.name, name); });
  if (found == key.values.end())
    return false;
  key.values.erase(found);
  // Erasing moves every later entry down by one, so the stored positions no longer hold.
  key.valueIndex.reset();
  return true;
}

bool RemoveSubkey(Key& key, std::wstring_view name) {
  ForgetUnread(key, "keys", name);
  auto found = std::find_if(key.subkeys.begin(), key.subkeys.end(),
                            [&](const Key& k) { return plat::EqualsNoCase(k.name, name); });
  if (found == key.subkeys.end())
    return false;
  key.subkeys.erase(found);
  key.subkeyIndex.reset();
  return true;
}

void ClearKey(Key& key) {
  key.subkeys.clear();
  key.values.clear();
  key.subkeyIndex.reset();
  key.valueIndex.reset();
  key.unread.reset();
}

namespace {

// The pointers refer to the key's own vector and last only until that vector changes or is
// destroyed.
template <typename T>
std::vector<const T*> InNameOrder(const std::vector<T>& items, IndexSlot& slot) {
  std::shared_ptr<const NameIndex> index = IndexOf(items, slot, /*ordered=*/true);
  std::vector<const T*> ordered;
  ordered.reserve(index->order.size());
  for (size_t at : index->order)
    ordered.push_back(&items[at]);
  return ordered;
}

template <typename T>
const T* InNameOrderAt(const std::vector<T>& items, IndexSlot& slot, size_t position) {
  std::shared_ptr<const NameIndex> index = IndexOf(items, slot, /*ordered=*/true);
  return position < index->order.size() ? &items[index->order[position]] : nullptr;
}

}  // namespace

const Key* SubkeyInNameOrder(const Key& key, size_t position) {
  return InNameOrderAt(key.subkeys, key.subkeyIndex, position);
}
const Value* ValueInNameOrder(const Key& key, size_t position) {
  return InNameOrderAt(key.values, key.valueIndex, position);
}

std::vector<const Key*> SubkeysInNameOrder(const Key& key) {
  return InNameOrder(key.subkeys, key.subkeyIndex);
}
std::vector<const Value*> ValuesInNameOrder(const Key& key) {
  return InNameOrder(key.values, key.valueIndex);
}

}  // namespace plat::registry
