// The set's binary form: encoded size, encoding into a caller buffer, decoding from a buffer.
// Every bound is checked in 64-bit arithmetic against what remains of the buffer (or of the
// parent payload), so no size read from the wire can carry a read past the end.
#include <cstring>

#include "frame/kovo_value_set.h"

uint64_t KovoValueSet::EntriesSize() const {
  uint64_t total = 0;
  for (const auto& [key, value] : m_entries)
    total += 1 + key.size() + value->GetSize();
  return total;
}

uint32_t KovoValueSet::GetSize() const {
  const uint64_t size = EntriesSize();
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

bool KovoValueSet::SerializeEntries(uint8_t* out, size_t capacity) const {
  size_t offset = 0;
  for (const auto& [key, value] : m_entries) {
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
  const uint32_t capacity = *size;
  *size = needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
  if (needed > UINT32_MAX || capacity < needed)
    return false;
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
  ClearEntries();
  if (length < 1)
    return true;
  if (buffer == nullptr)
    return false;
  return DeserializeEntries(buffer, static_cast<size_t>(length), 0);
}
