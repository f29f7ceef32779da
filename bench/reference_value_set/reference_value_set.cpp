// The value set before its entries became flat; see reference_value_set.h.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "plat/text.h"
#include "reference_value_set.h"

namespace reference_codec {

namespace wire {

// Least significant byte first, whatever the host's byte order: 260 (0x104) becomes 04 01 00 00.
// The length field of an encoded value is written this way.
inline void PutU32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

// Each byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted left
// by 24 as a plain int would run into the sign bit.
inline uint32_t GetU32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace wire

namespace {

// A null pointer gives the same bytes as an empty text, namely none, so the constructors taking a
// raw pointer accept null.
std::string ToUtf16Bytes(const wchar_t* text) {
  return text == nullptr ? std::string() : plat::ToUtf16LE(text);
}

}  // namespace

// Neither this constructor nor Init compares the size with the type. A scalar of the wrong length
// can therefore be stored, and is turned down only when ReadExact is asked for it.
KovoValueSet::ZHFValue::ZHFValue(uint8_t type, const void* data, size_t size) {
  Init(type, data, size);
}

void KovoValueSet::ZHFValue::Init(uint8_t type, const void* data, size_t size) {
  m_type = type;
  // A pad byte for an odd size and a UTF-16 NUL after it: a string read always ends inside.
  const size_t block = size + (size & 1) + 2;
  // The block is allocated even for size 0, so an empty string or array still has a non-null
  // payload. For size 5 the block is 8 bytes, for size 4 it is 6.
  m_payload = std::make_unique<uint8_t[]>(block);  // value-initialised: zero
  if (size != 0)
    std::memcpy(m_payload.get(), data, size);
  // Only the caller's bytes are counted. The padding stays out of m_size and so never reaches the
  // encoded form.
  m_size = static_cast<uint32_t>(size);
}

// Scalars are stored as their raw bytes in memory, each under its own type code. The code and the
// width given here must match what the Read methods ask for, since those convert nothing.
KovoValueSet::ZHFValue::ZHFValue(int value) : ZHFValue(2, &value, 4) {}
KovoValueSet::ZHFValue::ZHFValue(unsigned value) : ZHFValue(5, &value, 4) {}
KovoValueSet::ZHFValue::ZHFValue(int64_t value) : ZHFValue(3, &value, 8) {}
KovoValueSet::ZHFValue::ZHFValue(uint64_t value) : ZHFValue(6, &value, 8) {}
KovoValueSet::ZHFValue::ZHFValue(double value) : ZHFValue(7, &value, 8) {}
// The flag is first turned into one byte of 0 or 1, so the payload does not depend on how the
// compiler represents a bool.
KovoValueSet::ZHFValue::ZHFValue(bool value) {
  const uint8_t byte = value ? 1 : 0;
  Init(1, &byte, 1);
}

KovoValueSet::ZHFValue::ZHFValue(const wchar_t* text) {
  const std::string bytes = ToUtf16Bytes(text);
  Init(16, bytes.data(), bytes.size());
}

KovoValueSet::ZHFValue::ZHFValue(std::wstring text) {
  const std::string bytes = plat::ToUtf16LE(text);
  Init(16, bytes.data(), bytes.size());
}

// The terminator becomes part of the counted payload here: L"On" takes 6 bytes, against 4 through
// the constructors without the tag. A null text still gives 2 bytes. GetWString returns the same
// text for both forms.
KovoValueSet::ZHFValue::ZHFValue(const wchar_t* text, CountedNul) {
  std::string bytes = ToUtf16Bytes(text);
  bytes.append(2, '\0');
  Init(16, bytes.data(), bytes.size());
}

KovoValueSet::ZHFValue::ZHFValue(RawPayload, uint8_t type, const void* data, size_t size)
    : ZHFValue(type, data, size) {}

KovoValueSet::ZHFValue::~ZHFValue() = default;

std::unique_ptr<KovoValueSet::ZHFValue> KovoValueSet::ZHFValue::MakeArray(const void* data,
                                                                          size_t size) {
  return std::unique_ptr<ZHFValue>(new ZHFValue(4, data, size));
}

// A child value holds a nested set and no payload block. Other methods recognise it by m_child, so
// the type code 32 and the set are put in place together.
std::unique_ptr<KovoValueSet::ZHFValue> KovoValueSet::ZHFValue::MakeChild() {
  std::unique_ptr<ZHFValue> value(new ZHFValue());
  value->m_type = 32;
  value->m_child = std::make_unique<KovoValueSet>();
  return value;
}

// A child's size is added up afresh on each call, because the nested set can be changed through
// its pointer after it was stored. The sum is 64-bit so that large trees are noticed instead of
// wrapping.
uint64_t KovoValueSet::ZHFValue::GetPayloadSize() const {
  if (m_child)
    return m_child->EntriesSize();
  return m_size;
}

// The 5 is the header of an encoded value, one type byte and a four-byte payload length. An int
// therefore takes 9 bytes in all.
uint64_t KovoValueSet::ZHFValue::GetSize() const {
  return 5 + GetPayloadSize();
}

std::wstring KovoValueSet::ZHFValue::GetWString() const {
  if (m_type != 16 || !m_payload)
    return std::wstring();
  size_t units = 0;
  // Stops at the first zero code unit or at the end of the counted bytes. Both bytes of a unit
  // must lie inside m_size, so the last byte of an odd payload is ignored: of 3 bytes only the
  // first unit is read.
  while (units * 2 + 1 < m_size && (m_payload[units * 2] != 0 || m_payload[units * 2 + 1] != 0))
    ++units;
  return plat::FromUtf16LE(m_payload.get(), units * 2);
}

namespace {

// Type and size must both match exactly: a UInt is not readable as an Int, even when its value
// would fit. On failure the output is left as it was, which lets the getters rely on their own
// defaults. The copy with memcpy puts no alignment demand on the payload.
template <typename T>
bool ReadExact(uint8_t actualType, uint8_t wantedType, const uint8_t* payload, uint32_t size,
               T* out) {
  if (actualType != wantedType || size != sizeof(T) || payload == nullptr || out == nullptr)
    return false;
  std::memcpy(out, payload, sizeof(T));
  return true;
}

}  // namespace

bool KovoValueSet::ZHFValue::ReadBool(bool* out) const {
  uint8_t byte = 0;
  // ReadExact only sees the address of the local byte, so the caller's pointer needs its own null
  // check.
  if (!ReadExact(m_type, 1, m_payload.get(), m_size, &byte) || out == nullptr)
    return false;
  *out = byte != 0;
  return true;
}
bool KovoValueSet::ZHFValue::ReadInt(int32_t* out) const {
  return ReadExact(m_type, 2, m_payload.get(), m_size, out);
}
bool KovoValueSet::ZHFValue::ReadUInt(uint32_t* out) const {
  return ReadExact(m_type, 5, m_payload.get(), m_size, out);
}
bool KovoValueSet::ZHFValue::ReadInt64(int64_t* out) const {
  return ReadExact(m_type, 3, m_payload.get(), m_size, out);
}
bool KovoValueSet::ZHFValue::ReadUInt64(uint64_t* out) const {
  return ReadExact(m_type, 6, m_payload.get(), m_size, out);
}
bool KovoValueSet::ZHFValue::ReadDouble(double* out) const {
  return ReadExact(m_type, 7, m_payload.get(), m_size, out);
}

bool KovoValueSet::ZHFValue::Serialize(uint8_t* out, size_t capacity, size_t* written) const {
  if (!IsKnownValueType(m_type))
    return false;
  const uint64_t payloadSize = GetPayloadSize();
  // The length field has four bytes, so a larger payload cannot be expressed. Capacity is checked
  // before the first write, header included: an int needs 9 bytes and is refused with 8.
  if (payloadSize > UINT32_MAX || 5 + payloadSize > capacity)
    return false;
  out[0] = m_type;
  wire::PutU32(out + 1, static_cast<uint32_t>(payloadSize));
  if (m_child) {
    // The nested set gets exactly the size announced in the header just written. If it fails, the
    // header and perhaps some entries are already in the buffer, so the output is usable only
    // after a true result.
    if (!m_child->SerializeEntries(out + 5, static_cast<size_t>(payloadSize)))
      return false;
  } else if (payloadSize != 0) {
    std::memcpy(out + 5, m_payload.get(), static_cast<size_t>(payloadSize));
  }
  if (written != nullptr)
    *written = static_cast<size_t>(5 + payloadSize);
  return true;
}

std::unique_ptr<KovoValueSet::ZHFValue> KovoValueSet::ZHFValue::Deserialize(const uint8_t* data,
                                                                            size_t length,
                                                                            size_t* consumed,
                                                                            int depth) {
  // The header must be complete before it is read. This check also keeps the later subtraction of
  // 5 from wrapping below zero.
  if (data == nullptr || length < 5)
    return nullptr;
  const uint8_t type = data[0];
  const uint64_t size = wire::GetU32(data + 1);
  // The announced payload must fit in what follows the header. With 9 bytes available a size of 4
  // passes and a size of 5 fails. An unknown type fails as well, which makes the whole enclosing
  // set fail to decode.
  if (!IsKnownValueType(type) || size > length - 5)
    return nullptr;
  std::unique_ptr<ZHFValue> value;
  if (type == 32) {
    // The depth goes up by one for each nested set, and this limit bounds the recursion between
    // this method and DeserializeEntries, however the input is nested.
    if (depth >= kMaxDepth)
      return nullptr;
    value = MakeChild();
    if (!value->m_child->DeserializeEntries(data + 5, static_cast<size_t>(size), depth + 1))
      return nullptr;
  } else {
    value.reset(new ZHFValue(type, data + 5, static_cast<size_t>(size)));
  }
  if (consumed != nullptr)
    *consumed = static_cast<size_t>(5 + size);
  return value;
}

KovoValueSet::KovoValueSet() = default;
KovoValueSet::~KovoValueSet() = default;

KovoValueSet::KovoValueSet(const KovoValueSet& other) {
  CopyEntries(other);
}

// Existing entries are replaced entirely, unlike CopyFrom, which merges. The old ones are
// destroyed with the local copy, after the swap.
KovoValueSet& KovoValueSet::operator=(const KovoValueSet& other) {
  if (this != &other) {
    // Built aside first, so that assigning a nested set of this one stays sound.
    KovoValueSet copy(other);
    m_entries.swap(copy.m_entries);
    ForgetWalk();
  }
  return *this;
}

// The cursor index travels with the entries, so a walk in progress can go on in the new set. The
// cached iterator is not taken over.
KovoValueSet::KovoValueSet(KovoValueSet&& other) noexcept
    : m_entries(std::move(other.m_entries)), m_cursor(other.m_cursor) {
  other.ForgetWalk();
}

KovoValueSet& KovoValueSet::operator=(KovoValueSet&& other) noexcept {
  if (this != &other) {
    // The entries are first moved into a local. If the other set is nested in this one, the swap
    // puts its owner into that local, which keeps it alive until its last use at the end of this
    // block.
    Entries taken = std::move(other.m_entries);
    m_entries.swap(taken);
    m_cursor = other.m_cursor;
    ForgetWalk();
    other.ForgetWalk();
  }
  return *this;
}

// Ownership passes to the set on the call, even when it fails: a value refused for a too long key
// is deleted, so the caller must not delete it or use it again.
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
    // Replacing a value keeps the map entry itself, so the iterator cached by NextEntry stays
    // usable. Only the insertion of a new key has to drop it.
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
// Stores the terminator as part of the value, where SetWString does not. The choice changes the
// encoded size by 2 bytes but not the text read back.
bool KovoValueSet::SetString(const std::string& key, const wchar_t* text) {
  return SetValue(key, std::make_unique<ZHFValue>(text, ZHFValue::CountedNul{}));
}
bool KovoValueSet::SetWString(const std::string& key, const std::wstring& text) {
  return SetValue(key, std::make_unique<ZHFValue>(text));
}

bool KovoValueSet::SetArray(const std::string& key, const void* data, int32_t size) {
  // A null pointer is accepted only together with size 0, which stores an empty array. The sign is
  // checked before the cast, which would turn a negative size into a huge one.
  if (size < 0 || (data == nullptr && size != 0))
    return false;
  return SetValue(key, ZHFValue::MakeArray(data, static_cast<size_t>(size)));
}

KovoValueSet* KovoValueSet::CreateChild(const std::string& key) {
  std::unique_ptr<ZHFValue> child = ZHFValue::MakeChild();
  // The pointer is taken before the value is moved into the map. The move hands over ownership
  // without relocating the nested set, so the pointer stays good until the key is replaced or
  // removed. An earlier value under the same key is dropped, even if it was a child too.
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

// The returned bytes belong to the set and last only as long as this value does. An empty array
// gives a non-null pointer and size 0, while null means a missing key or another type. In that
// case the size is left untouched.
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

// This getter and the numeric ones below give false or 0 for a missing key, another type or a
// wrong payload size. A stored 0 looks the same, so a caller that must tell them apart asks
// Contains or reads the value itself.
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
  // The value is held until the method returns, so its destructor runs after the entry is gone and
  // the cached iterator has been dropped.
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
  // The swap empties the set before any value is destroyed. The old values go when the local
  // leaves scope.
  old.swap(m_entries);
  ForgetWalk();
}

// Steps through the entries by index and returns false at the end without resetting the cursor.
// The value handed out is still owned by the set. Both outputs are optional.
bool KovoValueSet::NextEntry(std::string* key, ZHFValue** value) {
  if (m_cursor < 0 || static_cast<size_t>(m_cursor) >= m_entries.size())
    return false;
  Entries::iterator entry;
  // The cached iterator is used only if it belongs to the current index, which makes a straight
  // walk constant work per step. Otherwise the position is counted out again from the beginning.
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

// Merges: keys of the other set are added or replaced, and keys found only in this set remain.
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
    // The scratch buffer only grows, so one allocation can serve several values. The written
    // count, not the buffer's size, limits what is decoded from it.
    const uint64_t needed = value->GetSize();
    if (needed > scratchSize) {
      scratch = std::make_unique<uint8_t[]>(static_cast<size_t>(needed));
      scratchSize = static_cast<size_t>(needed);
    }
    size_t written = 0;
    // A value that cannot be encoded is left out, and the copy goes on with the next entry.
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

// Every bound is checked in 64-bit arithmetic against what remains of the buffer (or of the
// parent payload), so no size read from the wire can carry a read past the end.

uint64_t KovoValueSet::EntriesSize() const {
  uint64_t total = 0;
  // Each entry has one byte for the key length, the key, then the encoded value. An int under
  // "dllType" takes 1 + 7 + 9 = 17 bytes.
  for (const auto& [key, value] : m_entries)
    total += 1 + key.size() + value->GetSize();
  return total;
}

uint32_t KovoValueSet::GetSize() const {
  const uint64_t size = EntriesSize();
  // A size that does not fit in 32 bits is reported as the largest value instead of being cut down
  // to a small, plausible one.
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

bool KovoValueSet::SerializeEntries(uint8_t* out, size_t capacity) const {
  size_t offset = 0;
  for (const auto& [key, value] : m_entries) {
    // The offset never passes the capacity, so the subtraction cannot wrap. The key length has to
    // fit the single byte written for it.
    if (key.size() > kMaxKeyLength || capacity - offset < 1 + key.size())
      return false;
    out[offset] = static_cast<uint8_t>(key.size());
    std::memcpy(out + offset + 1, key.data(), key.size());
    offset += 1 + key.size();
    size_t written = 0;
    if (!value->Serialize(out + offset, capacity - offset, &written))
      return false;
    offset += written;
  }
  return true;
}

bool KovoValueSet::Serialize(uint8_t* buffer, uint32_t* size) const {
  if (size == nullptr)
    return false;
  const uint64_t needed = EntriesSize();
  // The capacity has to be read before the same variable is overwritten with the size needed. A
  // caller can thus pass 0 to learn the size: the call returns false for a set with entries, and a
  // second call with enough room succeeds.
  const uint32_t capacity = *size;
  *size = needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
  if (needed > UINT32_MAX || capacity < needed)
    return false;
  // An empty set encodes to no bytes, so this succeeds even with a null buffer.
  if (needed == 0)
    return true;
  if (buffer == nullptr)
    return false;
  return SerializeEntries(buffer, static_cast<size_t>(needed));
}

std::shared_ptr<uint8_t[]> KovoValueSet::SerializeToBuffer(uint32_t* size) const {
  const uint64_t needed = EntriesSize();
  if (size != nullptr)
    *size = needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
  if (needed > UINT32_MAX)
    return nullptr;
  // An empty set still yields a non-null pointer, to an array of length 0. Null therefore means
  // failure, not emptiness.
  std::shared_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(needed)]);
  if (!SerializeEntries(bytes.get(), static_cast<size_t>(needed)))
    return nullptr;
  return bytes;
}

bool KovoValueSet::DeserializeEntries(const uint8_t* data, size_t length, int depth) {
  // Decoded aside and swapped in, so a bad buffer never leaves a half-filled set.
  KovoValueSet decoded;
  size_t offset = 0;
  while (offset < length) {
    const size_t keyLength = data[offset];
    // The loop condition leaves at least the length byte, so subtracting 1 cannot wrap. A key that
    // uses up the rest passes here, but the value then has no bytes left and fails to decode.
    if (keyLength > length - offset - 1)
      return false;
    std::string key(reinterpret_cast<const char*>(data + offset + 1), keyLength);
    offset += 1 + keyLength;
    size_t consumed = 0;
    std::unique_ptr<ZHFValue> value =
        ZHFValue::Deserialize(data + offset, length - offset, &consumed, depth);
    if (!value)
      return false;
    decoded.SetValue(key, std::move(value));  // a repeated key: the last one wins
    offset += consumed;
  }
  m_entries.swap(decoded.m_entries);
  ForgetWalk();
  return true;
}

bool KovoValueSet::Deserialize(const uint8_t* buffer, int32_t length) {
  // The old entries go first, so after a failed decode the set is empty and not as it was before.
  // The buffer must not lie in a payload of this same set, because it would be freed here before
  // being read.
  ClearEntries();
  // A zero or negative length counts as an empty set and succeeds, whatever the buffer pointer is.
  if (length < 1)
    return true;
  if (buffer == nullptr)
    return false;
  return DeserializeEntries(buffer, static_cast<size_t>(length), 0);
}

namespace {

std::wstring Blanks(int depth) {
  return std::wstring(static_cast<size_t>(depth) * 2, L' ');
}

std::wstring Widen(const std::string& narrow) {
  std::wstring wide;
  wide.reserve(narrow.size());
  // Each byte becomes one wide character without any UTF-8 decoding. Going through unsigned char
  // keeps bytes of 0x80 and above from turning negative.
  for (unsigned char c : narrow)
    wide.push_back(static_cast<wchar_t>(c));
  return wide;
}

// A scalar whose payload is shorter than its type is shown from the bytes it has, zero-extended,
// so that a log line never reads past a payload.
uint64_t LowBytes(const uint8_t* payload, uint64_t size, size_t width) {
  // Bytes 34 12 read with width 4 give 0x1234, or 4660. A lone FF gives 255, not -1, as no sign is
  // extended. Bytes beyond the width are ignored.
  uint64_t value = 0;
  const size_t count = size < width ? static_cast<size_t>(size) : width;
  for (size_t i = 0; i < count; ++i)
    value |= static_cast<uint64_t>(payload[i]) << (8 * i);
  return value;
}

}  // namespace

std::wstring KovoValueSet::ZHFValue::ToString(int indent) const {
  if (m_child)
    return m_child->EntriesToString(indent);
  if (!IsKnownValueType(m_type))
    return std::wstring();
  const uint8_t* payload = m_payload.get();
  char digits[64] = {0};
  switch (GetType()) {
    case ZHFValueType::Bool:
      std::snprintf(digits, sizeof digits, "%d", LowBytes(payload, m_size, 1) != 0 ? 1 : 0);
      break;
    case ZHFValueType::Int:
      std::snprintf(digits, sizeof digits, "%" PRId32,
                    static_cast<int32_t>(LowBytes(payload, m_size, 4)));
      break;
    case ZHFValueType::UInt:
      std::snprintf(digits, sizeof digits, "%" PRIu32,
                    static_cast<uint32_t>(LowBytes(payload, m_size, 4)));
      break;
    case ZHFValueType::Int64:
      std::snprintf(digits, sizeof digits, "%" PRId64,
                    static_cast<int64_t>(LowBytes(payload, m_size, 8)));
      break;
    case ZHFValueType::UInt64:
      std::snprintf(digits, sizeof digits, "%" PRIu64, LowBytes(payload, m_size, 8));
      break;
    case ZHFValueType::Double: {
      double value = 0;
      // ReadDouble takes only a payload of exactly 8 bytes. For any other size the value stays 0
      // and is shown as 0.000000.
      ReadDouble(&value);
      std::snprintf(digits, sizeof digits, "%f", value);
      break;
    }
    case ZHFValueType::String:
      return Blanks(indent) + GetWString();
    case ZHFValueType::Array: {
      std::wstring text = Blanks(indent) + L"[";
      for (uint32_t i = 0; i < m_size; ++i) {
        if (i != 0)
          text += L", ";
        text += std::to_wstring(payload[i]);
      }
      return text + L"]";
    }
    // A value with a nested set has returned at the top, so this is reached only for type 32
    // stored as a plain payload.
    case ZHFValueType::Child:
      return std::wstring();
  }
  return Blanks(indent) + Widen(digits);
}

// A set holding the int 5 under "a" becomes an opening brace, a line with two blanks, "a:", two
// more blanks and "5,", then the closing brace. The value brings its own indentation, while a
// nested set opens its brace right after the colon.
std::wstring KovoValueSet::EntriesToString(int depth) const {
  std::wstring text = L"{\r\n";
  for (const auto& [key, value] : m_entries) {
    text += Blanks(depth + 1);
    text += Widen(key);
    text += L":";
    text += value->ToString(depth + 1);
    text += L",\r\n";
  }
  text += Blanks(depth);
  text += L"}";
  return text;
}

std::wstring KovoValueSet::ToString() const {
  return EntriesToString(0);
}

}  // namespace reference_codec
