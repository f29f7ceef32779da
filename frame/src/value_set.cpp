// The set's entries: storing, looking up, walking and copying.
#include <utility>
#include <vector>

#include "frame/kovo_value_set.h"

KovoValueSet::KovoValueSet() = default;
KovoValueSet::~KovoValueSet() = default;

KovoValueSet::KovoValueSet(const KovoValueSet& other) {
  CopyEntries(other);
}

KovoValueSet& KovoValueSet::operator=(const KovoValueSet& other) {
  if (this != &other) {
    // Built aside first, so that assigning a nested set of this one stays sound.
    KovoValueSet copy(other);
    m_entries.swap(copy.m_entries);
    ForgetWalk();
  }
  return *this;
}

KovoValueSet::KovoValueSet(KovoValueSet&& other) noexcept
    : m_entries(std::move(other.m_entries)), m_cursor(other.m_cursor) {
  other.ForgetWalk();
}

KovoValueSet& KovoValueSet::operator=(KovoValueSet&& other) noexcept {
  if (this != &other) {
    Entries taken = std::move(other.m_entries);
    m_entries.swap(taken);
    m_cursor = other.m_cursor;
    ForgetWalk();
    other.ForgetWalk();
  }
  return *this;
}

bool KovoValueSet::SetValue(const std::string& key, ZHFValue* value) {
  return SetValue(key, std::unique_ptr<ZHFValue>(value));
}

bool KovoValueSet::SetValue(const std::string& key, std::unique_ptr<ZHFValue> value) {
  if (!value || key.size() > kMaxKeyLength)
    return false;
  // The old value goes only after the new one is in place: it may own `key` itself.
  std::unique_ptr<ZHFValue> old;
  auto found = m_entries.find(key);
  if (found != m_entries.end()) {
    old = std::move(found->second);
    found->second = std::move(value);
  } else {
    m_entries.emplace(key, std::move(value));
    ForgetWalk();
  }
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
  auto found = m_entries.find(key);
  return found == m_entries.end() ? nullptr : found->second.get();
}

bool KovoValueSet::Contains(const std::string& key) const {
  return m_entries.find(key) != m_entries.end();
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
  auto found = m_entries.find(key);
  if (found == m_entries.end())
    return false;
  std::unique_ptr<ZHFValue> old = std::move(found->second);
  m_entries.erase(found);
  ForgetWalk();
  return true;
}

void KovoValueSet::Clear() {
  ClearEntries();
}

void KovoValueSet::ClearEntries() {
  Entries old;
  old.swap(m_entries);
  ForgetWalk();
}

bool KovoValueSet::NextEntry(std::string* key, ZHFValue** value) {
  if (m_cursor < 0 || static_cast<size_t>(m_cursor) >= m_entries.size())
    return false;
  Entries::iterator entry;
  if (m_walkAt == m_cursor) {
    entry = m_walk;
  } else {
    entry = m_entries.begin();
    std::advance(entry, m_cursor);
  }
  if (key != nullptr)
    *key = entry->first;
  if (value != nullptr)
    *value = entry->second.get();
  ++m_cursor;
  m_walk = std::next(entry);
  m_walkAt = m_cursor;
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
  std::unique_ptr<uint8_t[]> scratch;
  size_t scratchSize = 0;
  for (const auto& [key, value] : other.m_entries) {
    const uint64_t needed = value->GetSize();
    if (needed > scratchSize) {
      scratch = std::make_unique<uint8_t[]>(static_cast<size_t>(needed));
      scratchSize = static_cast<size_t>(needed);
    }
    size_t written = 0;
    if (!value->Serialize(scratch.get(), scratchSize, &written))
      continue;
    size_t consumed = 0;
    std::unique_ptr<ZHFValue> copy = ZHFValue::Deserialize(scratch.get(), written, &consumed);
    if (copy)
      copies.emplace_back(key, std::move(copy));
  }
  for (auto& [key, copy] : copies)
    SetValue(key, std::move(copy));
}
