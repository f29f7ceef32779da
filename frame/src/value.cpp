// One typed value: construction, typed reads and its own share of the binary form.
#include <cstring>

#include "frame/kovo_value_set.h"
#include "plat/text.h"
#include "wire_bytes.h"

namespace {

std::string ToUtf16Bytes(const wchar_t* text) {
  return text == nullptr ? std::string() : plat::ToUtf16LE(text);
}

}  // namespace

KovoValueSet::ZHFValue::ZHFValue(uint8_t type, const void* data, size_t size) {
  Init(type, data, size);
}

// Meant for a value that holds no payload yet, as an earlier heap block would not be released. For
// 5 bytes the block is 5 + 1 + 2 = 8, for 4 bytes it is 6; m_size keeps the size without this
// padding.
void KovoValueSet::ZHFValue::Init(uint8_t type, const void* data, size_t size) {
  m_type = type;
  // A pad byte for an odd size and a UTF-16 NUL after it: a string read always ends inside.
  const size_t block = size + (size & 1) + 2;
  if (block <= sizeof m_inline) {
    m_payload = m_inline;
  } else {
    m_payload = new uint8_t[block];
    m_flags |= kPayloadOnHeap;
  }
  if (size != 0)
    std::memcpy(m_payload, data, size);
  std::memset(m_payload + size, 0, block - size);
  m_size = static_cast<uint32_t>(size);
}

// The type numbers must agree with those the Read methods ask for. Serialize also writes them as
// the first byte, so changing one makes existing data unreadable.
KovoValueSet::ZHFValue::ZHFValue(int value) : ZHFValue(2, &value, 4) {}
KovoValueSet::ZHFValue::ZHFValue(unsigned value) : ZHFValue(5, &value, 4) {}
KovoValueSet::ZHFValue::ZHFValue(int64_t value) : ZHFValue(3, &value, 8) {}
KovoValueSet::ZHFValue::ZHFValue(uint64_t value) : ZHFValue(6, &value, 8) {}
KovoValueSet::ZHFValue::ZHFValue(double value) : ZHFValue(7, &value, 8) {}
KovoValueSet::ZHFValue::ZHFValue(bool value) {
  const uint8_t byte = value ? 1 : 0;
  Init(1, &byte, 1);
}

// The NUL is not part of the size: "ab" has a payload of 4 bytes, and null gives an empty string
// value.
KovoValueSet::ZHFValue::ZHFValue(const wchar_t* text) {
  const std::string bytes = ToUtf16Bytes(text);
  Init(16, bytes.data(), bytes.size());
}

KovoValueSet::ZHFValue::ZHFValue(std::wstring text) {
  const std::string bytes = plat::ToUtf16LE(text);
  Init(16, bytes.data(), bytes.size());
}

// Here the NUL counts as payload: "ab" takes 6 bytes and null takes 2. GetWString returns the same
// text for both forms.
KovoValueSet::ZHFValue::ZHFValue(const wchar_t* text, CountedNul) {
  std::string bytes = ToUtf16Bytes(text);
  bytes.append(2, '\0');
  Init(16, bytes.data(), bytes.size());
}

KovoValueSet::ZHFValue::ZHFValue(RawPayload, uint8_t type, const void* data, size_t size)
    : ZHFValue(type, data, size) {}

// The payload may point to m_inline inside this object, so only a flagged block is deleted. A
// borrowed child belongs to someone else and is left alone.
KovoValueSet::ZHFValue::~ZHFValue() {
  if ((m_flags & kPayloadOnHeap) != 0)
    delete[] m_payload;
  if ((m_flags & kChildBorrowed) == 0)
    delete m_child;
}

std::unique_ptr<KovoValueSet::ZHFValue> KovoValueSet::ZHFValue::MakeArray(const void* data,
                                                                          size_t size) {
  return std::unique_ptr<ZHFValue>(new ZHFValue(4, data, size));
}

std::unique_ptr<KovoValueSet::ZHFValue> KovoValueSet::ZHFValue::MakeChild() {
  std::unique_ptr<ZHFValue> value(new ZHFValue());
  value->m_type = 32;
  value->m_child = new KovoValueSet();
  return value;
}

// A nested set is measured anew on each call, so entries added to it after its creation are
// counted; m_size plays no part for it.
uint64_t KovoValueSet::ZHFValue::GetPayloadSize() const {
  if (m_child)
    return m_child->EntriesSize();
  return m_size;
}

// The 5 bytes are the type and a 32-bit length, so an int takes 5 + 4 = 9.
uint64_t KovoValueSet::ZHFValue::GetSize() const {
  return 5 + GetPayloadSize();
}

std::wstring KovoValueSet::ZHFValue::GetWString() const {
  if (m_type != 16 || !m_payload)
    return std::wstring();
  size_t units = 0;
  // Stops at the first zero unit or at m_size, whichever comes first. An odd last byte is dropped:
  // with m_size 5 at most two units are read.
  while (units * 2 + 1 < m_size && (m_payload[units * 2] != 0 || m_payload[units * 2 + 1] != 0))
    ++units;
  return plat::FromUtf16LE(m_payload, units * 2);
}

namespace {

// Type and size must both match, with no conversion between number types: an unsigned value read
// as an int fails. On failure out is left untouched.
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
  // ReadExact sees only the address of byte, so out needs its own null check.
  if (!ReadExact(m_type, 1, m_payload, m_size, &byte) || out == nullptr)
    return false;
  *out = byte != 0;
  return true;
}
bool KovoValueSet::ZHFValue::ReadInt(int32_t* out) const {
  return ReadExact(m_type, 2, m_payload, m_size, out);
}
bool KovoValueSet::ZHFValue::ReadUInt(uint32_t* out) const {
  return ReadExact(m_type, 5, m_payload, m_size, out);
}
bool KovoValueSet::ZHFValue::ReadInt64(int64_t* out) const {
  return ReadExact(m_type, 3, m_payload, m_size, out);
}
bool KovoValueSet::ZHFValue::ReadUInt64(uint64_t* out) const {
  return ReadExact(m_type, 6, m_payload, m_size, out);
}
bool KovoValueSet::ZHFValue::ReadDouble(double* out) const {
  return ReadExact(m_type, 7, m_payload, m_size, out);
}

// On false the buffer may already hold the header and part of a nested set, so its content must
// not be used.
bool KovoValueSet::ZHFValue::Serialize(uint8_t* out, size_t capacity, size_t* written) const {
  if (!IsKnownValueType(m_type))
    return false;
  const uint64_t payloadSize = GetPayloadSize();
  // The first test also keeps the 64-bit sum in the second from wrapping.
  if (payloadSize > UINT32_MAX || 5 + payloadSize > capacity)
    return false;
  out[0] = m_type;
  wire::PutU32(out + 1, static_cast<uint32_t>(payloadSize));
  if (m_child) {
    // The header already states payloadSize, so a nested set that writes any other number of bytes
    // would make the form inconsistent.
    if (m_child->WriteEntries(out + 5, static_cast<size_t>(payloadSize)) != payloadSize)
      return false;
  } else if (payloadSize != 0) {
    std::memcpy(out + 5, m_payload, static_cast<size_t>(payloadSize));
  }
  if (written != nullptr)
    *written = static_cast<size_t>(5 + payloadSize);
  return true;
}

// Bytes after the value are allowed; consumed tells the caller where the next one starts. It is
// set only on success.
std::unique_ptr<KovoValueSet::ZHFValue> KovoValueSet::ZHFValue::Deserialize(const uint8_t* data,
                                                                            size_t length,
                                                                            size_t* consumed,
                                                                            int depth) {
  if (data == nullptr || length < 5)
    return nullptr;
  const uint8_t type = data[0];
  const uint64_t size = wire::GetU32(data + 1);
  // The length check above keeps length - 5 from wrapping, so a stated size beyond the buffer is
  // refused before anything is allocated.
  if (!IsKnownValueType(type) || size > length - 5)
    return nullptr;
  std::unique_ptr<ZHFValue> value;
  if (type == 32) {
    // Each nested level passes depth + 1, which bounds the recursion however deeply the input is
    // nested.
    if (depth >= kMaxDepth)
      return nullptr;
    value = MakeChild();
    if (!value->m_child->DeserializeEntries(data + 5, static_cast<size_t>(size), depth + 1))
      return nullptr;
  } else {
    // The bytes are copied, so data need not outlive the value. Whether the size suits the type is
    // not checked here: a 3-byte int is accepted, and ReadInt then refuses it.
    value.reset(new ZHFValue(type, data + 5, static_cast<size_t>(size)));
  }
  if (consumed != nullptr)
    *consumed = static_cast<size_t>(5 + size);
  return value;
}
