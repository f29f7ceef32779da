// The set's entries: storing, looking up, walking and copying. The entries of a set are one array
// sorted by key, so a walk is a step through memory and a lookup a binary search.
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "frame/kovo_value_set.h"
#include "value_set_arena.h"

namespace {

int CompareKey(const uint8_t* entryKey, const std::string& key) {
  const size_t length = entryKey[0];
  const size_t common = length < key.size() ? length : key.size();
  if (common != 0) {
    if (const int order = std::memcmp(entryKey + 1, key.data(), common); order != 0)
      return order;
  }
  return length < key.size() ? -1 : (length == key.size() ? 0 : 1);
}

}  // namespace

KovoValueSet::KovoValueSet() = default;

KovoValueSet::~KovoValueSet() {
  ReleaseStorage(TakeStorage());
}

KovoValueSet::KovoValueSet(const KovoValueSet& other) {
  CopyEntries(other);
}

KovoValueSet& KovoValueSet::operator=(const KovoValueSet& other) {
  if (this != &other) {
    // Built aside first, so that assigning a nested set of this one stays sound.
    KovoValueSet copy(other);
    Storage old = TakeStorage();
    Install(copy.TakeStorage());
    ReleaseStorage(old);
  }
  return *this;
}

KovoValueSet::KovoValueSet(KovoValueSet&& other) noexcept : m_cursor(other.m_cursor) {
  Install(other.TakeStorage());
}

KovoValueSet& KovoValueSet::operator=(KovoValueSet&& other) noexcept {
  if (this != &other) {
    // The taken entries are anchored before the old ones go: releasing them may end the block
    // that the taken ones come from, or `other` itself.
    Storage taken = other.TakeStorage();
    Storage old = TakeStorage();
    Install(taken);
    m_cursor = other.m_cursor;
    ReleaseStorage(old);
  }
  return *this;
}

KovoValueSet::Storage KovoValueSet::TakeStorage() {
  Storage storage{m_entries, m_count, m_capacity, m_arena, m_holdsArena};
  m_entries = nullptr;
  m_count = 0;
  m_capacity = 0;
  m_arena = nullptr;
  m_holdsArena = false;
  return storage;
}

void KovoValueSet::Install(Storage storage) {
  m_entries = storage.entries;
  m_count = storage.count;
  m_capacity = storage.capacity;
  m_arena = storage.arena;
  m_holdsArena = storage.holdsArena;
  // A set outside the block keeps the block alive; one inside it must not, or the block would
  // hold itself.
  if (m_arena != nullptr && !m_holdsArena && !m_arena->Holds(this)) {
    m_arena->refs.fetch_add(1, std::memory_order_relaxed);
    m_holdsArena = true;
  }
}

void KovoValueSet::ReleaseStorage(const Storage& storage) {
  const DecodeArena* arena = storage.arena;
  // Entries still in the block are as decoded: their keys and values are the block's too.
  const uint32_t owned = storage.capacity != 0 ? storage.count : 0;
  for (uint32_t i = 0; i < owned; ++i) {
    const Entry& entry = storage.entries[i];
    if (arena == nullptr || !arena->Holds(entry.key))
      delete[] entry.key;
    if (arena == nullptr || !arena->Holds(entry.value))
      delete entry.value;
  }
  if (storage.capacity != 0)
    std::free(storage.entries);
  if (storage.holdsArena)
    ReleaseArena(storage.arena);
}

void KovoValueSet::ReleaseValue(ZHFValue* value) {
  if (m_arena == nullptr || !m_arena->Holds(value)) {
    delete value;
  } else if (value->m_child != nullptr) {
    // The block keeps the value itself until it ends; what the nested set gained since goes now.
    value->m_child->ClearEntries();
  }
}

size_t KovoValueSet::Find(const std::string& key, bool* found) const {
  size_t low = 0;
  size_t high = m_count;
  // Appending in key order is the common way to build a set: check the end first.
  if (high != 0 && CompareKey(m_entries[high - 1].key, key) < 0) {
    *found = false;
    return high;
  }
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const int order = CompareKey(m_entries[middle].key, key);
    if (order == 0) {
      *found = true;
      return middle;
    }
    if (order < 0)
      low = middle + 1;
    else
      high = middle;
  }
  *found = false;
  return low;
}

void KovoValueSet::OwnEntries(uint32_t capacity) {
  if (capacity < 8)
    capacity = 8;
  auto* grown = static_cast<Entry*>(std::malloc(sizeof(Entry) * capacity));
  if (grown == nullptr)
    throw std::bad_alloc();
  if (m_count != 0)
    std::memcpy(grown, m_entries, sizeof(Entry) * m_count);
  if (m_capacity != 0)
    std::free(m_entries);
  m_entries = grown;
  m_capacity = capacity;
}

void KovoValueSet::InsertAt(size_t at, const uint8_t* key, ZHFValue* value) {
  // A span of the decode block has no room beyond it.
  if (m_count == m_capacity || m_capacity == 0) {
    try {
      OwnEntries(m_count * 2);
    } catch (...) {
      delete[] key;
      delete value;
      throw;
    }
  }
  std::memmove(m_entries + at + 1, m_entries + at, sizeof(Entry) * (m_count - at));
  m_entries[at] = Entry{key, value};
  ++m_count;
}

bool KovoValueSet::SetValue(const std::string& key, ZHFValue* value) {
  return SetValue(key, std::unique_ptr<ZHFValue>(value));
}

bool KovoValueSet::SetValue(const std::string& key, std::unique_ptr<ZHFValue> value) {
  if (!value || key.size() > kMaxKeyLength)
    return false;
  bool found = false;
  const size_t at = Find(key, &found);
  if (found) {
    // Entries that stay in the decode block hold only what the block owns.
    if (m_capacity == 0)
      OwnEntries(m_count);
    // The old value goes only after the new one is in place: it may own `key` itself.
    ZHFValue* old = m_entries[at].value;
    m_entries[at].value = value.release();
    ReleaseValue(old);
    return true;
  }
  auto* stored = new uint8_t[1 + key.size()];
  stored[0] = static_cast<uint8_t>(key.size());
  value_bytes::Copy(stored + 1, key.data(), key.size());
  InsertAt(at, stored, value.release());
  return true;
}

bool KovoValueSet::SetBool(const std::string& key, bool value) {
  return SetValue(key, std::make_unique<ZHFValue>(value));
}
bool KovoValueSet::SetInt(const std::string& key, int32_t value) {
  return SetValue(key, std::make_unique<ZHFValue>(static_cast<int>(value)));
}
bool KovoValueSet::SetUInt(const std::string& key, uint32_t value) {
  return SetValue(key, std::make_unique<ZHFValue>(static_cast<unsigned>(value)));
}
bool KovoValueSet::SetInt64(const std::string& key, int64_t value) {
  return SetValue(key, std::make_unique<ZHFValue>(value));
}
bool KovoValueSet::SetUInt64(const std::string& key, uint64_t value) {
  return SetValue(key, std::make_unique<ZHFValue>(value));
}
bool KovoValueSet::SetDouble(const std::string& key, double value) {
  return SetValue(key, std::make_unique<ZHFValue>(value));
}
bool KovoValueSet::SetString(const std::string& key, const wchar_t* text) {
  return SetValue(key, std::make_unique<ZHFValue>(text, ZHFValue::CountedNul{}));
}
bool KovoValueSet::SetWString(const std::string& key, const std::wstring& text) {
  return SetValue(key, std::make_unique<ZHFValue>(text));
}

bool KovoValueSet::SetArray(const std::string& key, const void* data, int32_t size) {
  if (size < 0 || (data == nullptr && size != 0))
    return false;
  return SetValue(key, ZHFValue::MakeArray(data, static_cast<size_t>(size)));
}

KovoValueSet* KovoValueSet::CreateChild(const std::string& key) {
  std::unique_ptr<ZHFValue> child = ZHFValue::MakeChild();
  KovoValueSet* nested = child->GetChildSet();
  return SetValue(key, std::move(child)) ? nested : nullptr;
}

KovoValueSet::ZHFValue* KovoValueSet::GetValue(const std::string& key) const {
  bool found = false;
  const size_t at = Find(key, &found);
  return found ? m_entries[at].value : nullptr;
}

bool KovoValueSet::Contains(const std::string& key) const {
  return GetValue(key) != nullptr;
}

std::wstring KovoValueSet::GetWString(const std::string& key) const {
  const ZHFValue* value = GetValue(key);
  return value == nullptr ? std::wstring() : value->GetWString();
}

const uint8_t* KovoValueSet::GetArray(const std::string& key, uint32_t* size) const {
  const ZHFValue* value = GetValue(key);
  if (value == nullptr || value->GetType() != ZHFValueType::Array)
    return nullptr;
  if (size != nullptr)
    *size = static_cast<uint32_t>(value->GetPayloadSize());
  return value->GetPayload();
}

KovoValueSet* KovoValueSet::GetChild(const std::string& key) const {
  const ZHFValue* value = GetValue(key);
  return value == nullptr ? nullptr : value->GetChildSet();
}

bool KovoValueSet::GetBool(const std::string& key) const {
  bool result = false;
  const ZHFValue* value = GetValue(key);
  return value != nullptr && value->ReadBool(&result) && result;
}

int32_t KovoValueSet::GetInt(const std::string& key) const {
  int32_t result = 0;
  const ZHFValue* value = GetValue(key);
  return value != nullptr && value->ReadInt(&result) ? result : 0;
}

uint32_t KovoValueSet::GetUInt(const std::string& key) const {
  uint32_t result = 0;
  const ZHFValue* value = GetValue(key);
  return value != nullptr && value->ReadUInt(&result) ? result : 0;
}

int64_t KovoValueSet::GetInt64(const std::string& key) const {
  int64_t result = 0;
  const ZHFValue* value = GetValue(key);
  return value != nullptr && value->ReadInt64(&result) ? result : 0;
}

uint64_t KovoValueSet::GetUInt64(const std::string& key) const {
  uint64_t result = 0;
  const ZHFValue* value = GetValue(key);
  return value != nullptr && value->ReadUInt64(&result) ? result : 0;
}

double KovoValueSet::GetDouble(const std::string& key) const {
  double result = 0;
  const ZHFValue* value = GetValue(key);
  return value != nullptr && value->ReadDouble(&result) ? result : 0;
}

bool KovoValueSet::RemoveKey(const std::string& key) {
  bool found = false;
  const size_t at = Find(key, &found);
  if (!found)
    return false;
  const Entry removed = m_entries[at];
  std::memmove(m_entries + at, m_entries + at + 1, sizeof(Entry) * (m_count - at - 1));
  --m_count;
  if (m_arena == nullptr || !m_arena->Holds(removed.key))
    delete[] removed.key;
  ReleaseValue(removed.value);
  return true;
}

void KovoValueSet::Clear() {
  ClearEntries();
}

void KovoValueSet::ClearEntries() {
  // Emptied before the values go, since one of them may own a set that refers back here.
  ReleaseStorage(TakeStorage());
}

bool KovoValueSet::NextEntry(std::string* key, ZHFValue** value) {
  if (m_cursor < 0 || static_cast<uint32_t>(m_cursor) >= m_count)
    return false;
  const Entry& entry = m_entries[m_cursor++];
  if (key != nullptr) {
    const size_t length = entry.key[0];
    if (length <= 15 && length <= key->capacity()) {
      key->resize(length);
      value_bytes::Copy(key->data(), entry.key + 1, length);
    } else {
      key->assign(reinterpret_cast<const char*>(entry.key + 1), length);
    }
  }
  if (value != nullptr)
    *value = entry.value;
  return true;
}

void KovoValueSet::CopyFrom(const KovoValueSet& other) {
  CopyEntries(other);
}

void KovoValueSet::CopyEntries(const KovoValueSet& other) {
  if (this == &other)
    return;
  // Each value goes through its binary form, so a string keeps its wire size and a child is
  // copied whole however it changed since it was created. The copies are stored only after the
  // walk, since `other` may be a nested set of this one.
  std::vector<std::pair<std::string, std::unique_ptr<ZHFValue>>> copies;
  copies.reserve(other.m_count);
  std::unique_ptr<uint8_t[]> scratch;
  size_t scratchSize = 0;
  for (uint32_t i = 0; i < other.m_count; ++i) {
    const Entry& entry = other.m_entries[i];
    const uint64_t needed = entry.value->GetSize();
    if (needed > scratchSize) {
      scratch = std::make_unique<uint8_t[]>(static_cast<size_t>(needed));
      scratchSize = static_cast<size_t>(needed);
    }
    size_t written = 0;
    if (!entry.value->Serialize(scratch.get(), scratchSize, &written))
      continue;
    size_t consumed = 0;
    std::unique_ptr<ZHFValue> copy = ZHFValue::Deserialize(scratch.get(), written, &consumed);
    if (copy) {
      copies.emplace_back(std::string(reinterpret_cast<const char*>(entry.key + 1), entry.key[0]),
                          std::move(copy));
    }
  }
  for (auto& [key, copy] : copies)
    SetValue(key, std::move(copy));
}
