// The set's binary form: encoded size, encoding into a caller buffer, decoding from a buffer.
// Every bound is checked in 64-bit arithmetic against what remains of the buffer (or of the
// parent payload), so no size read from the wire can carry a read past the end.
//
// A decode first surveys the whole buffer (checking it and counting what it holds), then builds
// the tree in one block: no allocation per value, and a bad buffer is refused before anything is
// built.
#include <algorithm>
#include <cstring>
#include <new>

#include "frame/kovo_value_set.h"
#include "value_set_arena.h"
#include "wire_bytes.h"

namespace {

constexpr size_t kWriteFailed = SIZE_MAX;

// A payload's room in the block: a pad byte for an odd size, then a UTF-16 NUL.
constexpr uint64_t PayloadRoom(uint64_t size) {
  return size + (size & 1) + 2;
}

constexpr size_t RoundUp(size_t size) {
  return (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

// Keys are short and mostly differ early: a loop beats a call to the library's compare.
bool KeyBefore(const uint8_t* left, const uint8_t* right) {
  const size_t leftLength = left[0];
  const size_t rightLength = right[0];
  const size_t common = std::min(leftLength, rightLength);
  for (size_t i = 1; i <= common; ++i) {
    if (left[i] != right[i])
      return left[i] < right[i];
  }
  return leftLength < rightLength;
}

}  // namespace

// Where the next value, nested set, entry and byte of the block go.
struct KovoValueSet::DecodeCursor {
  DecodeArena* arena;
  ZHFValue* values;
  KovoValueSet* sets;
  Entry* entries;
  uint8_t* bytes;
};

uint64_t KovoValueSet::EntriesSize() const {
  uint64_t total = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    const ZHFValue* value = m_entries[i].value;
    total += 6 + m_entries[i].key[0] +
             (value->m_child != nullptr ? value->m_child->EntriesSize() : value->m_size);
  }
  return total;
}

uint32_t KovoValueSet::GetSize() const {
  const uint64_t size = EntriesSize();
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

size_t KovoValueSet::WriteEntries(uint8_t* out, size_t capacity) const {
  // A child's size is patched in after its entries are written, so every size is computed once.
  size_t offset = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    const uint8_t* key = m_entries[i].key;
    const ZHFValue* value = m_entries[i].value;
    const size_t keyBytes = 1 + static_cast<size_t>(key[0]);
    if (capacity - offset < keyBytes + 5 || !IsKnownValueType(value->m_type))
      return kWriteFailed;
    value_bytes::Copy(out + offset, key, keyBytes);
    offset += keyBytes;
    out[offset] = value->m_type;
    size_t payloadSize = value->m_size;
    if (value->m_child != nullptr) {
      payloadSize = value->m_child->WriteEntries(out + offset + 5, capacity - offset - 5);
      if (payloadSize == kWriteFailed || payloadSize > UINT32_MAX)
        return kWriteFailed;
    } else {
      if (payloadSize > capacity - offset - 5)
        return kWriteFailed;
      if (payloadSize != 0)
        value_bytes::Copy(out + offset + 5, value->m_payload, payloadSize);
    }
    wire::PutU32(out + offset + 1, static_cast<uint32_t>(payloadSize));
    offset += 5 + payloadSize;
  }
  return offset;
}

bool KovoValueSet::SerializeEntries(uint8_t* out, size_t capacity) const {
  return WriteEntries(out, capacity) != kWriteFailed;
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
  return WriteEntries(buffer, static_cast<size_t>(needed)) == needed;
}

std::shared_ptr<uint8_t[]> KovoValueSet::SerializeToBuffer(uint32_t* size) const {
  const uint64_t needed = EntriesSize();
  if (size != nullptr)
    *size = needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
  if (needed > UINT32_MAX)
    return nullptr;
  std::shared_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(needed)]);
  if (WriteEntries(bytes.get(), static_cast<size_t>(needed)) != needed)
    return nullptr;
  return bytes;
}

bool KovoValueSet::Survey(const uint8_t* data, size_t length, int depth, uint64_t* entries,
                          uint64_t* sets, uint64_t* bytes) {
  size_t offset = 0;
  while (offset < length) {
    const size_t keyLength = data[offset];
    if (keyLength > length - offset - 1)
      return false;
    offset += 1 + keyLength;
    if (length - offset < 5)
      return false;
    const uint8_t type = data[offset];
    const uint64_t size = wire::GetU32(data + offset + 1);
    if (!IsKnownValueType(type) || size > length - offset - 5)
      return false;
    ++*entries;
    *bytes += 1 + keyLength;
    if (type == 32) {
      if (depth >= kMaxDepth)
        return false;
      ++*sets;
      if (!Survey(data + offset + 5, static_cast<size_t>(size), depth + 1, entries, sets, bytes))
        return false;
    } else {
      *bytes += PayloadRoom(size);
    }
    offset += 5 + static_cast<size_t>(size);
  }
  return true;
}

uint32_t KovoValueSet::Fill(const uint8_t* data, size_t length, DecodeCursor* cursor,
                            Entry** entriesOut) {
  // The buffer was surveyed: every bound below holds. The entries of this level are counted
  // first so that they lie together, before the levels inside them.
  uint32_t count = 0;
  for (size_t offset = 0; offset < length; ++count) {
    offset += 1 + static_cast<size_t>(data[offset]);
    offset += 5 + static_cast<size_t>(wire::GetU32(data + offset + 1));
  }
  Entry* entries = cursor->entries;
  cursor->entries += count;
  bool ordered = true;
  size_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* key = cursor->bytes;
    const size_t keyBytes = 1 + static_cast<size_t>(data[offset]);
    value_bytes::Copy(key, data + offset, keyBytes);
    cursor->bytes += keyBytes;
    offset += keyBytes;
    const uint8_t type = data[offset];
    const uint32_t size = wire::GetU32(data + offset + 1);
    const uint8_t* payload = data + offset + 5;
    ZHFValue* value = cursor->values++;
    if (type == 32) {
      KovoValueSet* child = new (cursor->sets++) KovoValueSet();
      new (value) ZHFValue(ZHFValue::Borrowed{}, child);
      child->m_count = Fill(payload, size, cursor, &child->m_entries);
      child->m_arena = cursor->arena;
    } else {
      uint8_t* stored = cursor->bytes;
      const size_t room = static_cast<size_t>(PayloadRoom(size));
      value_bytes::Copy(stored, payload, size);
      stored[size] = 0;
      stored[size + 1] = 0;
      if (room - size == 3)
        stored[size + 2] = 0;
      cursor->bytes += room;
      new (value) ZHFValue(ZHFValue::Borrowed{}, type, stored, size);
    }
    entries[i] = Entry{key, value};
    if (ordered && i != 0 && !KeyBefore(entries[i - 1].key, key))
      ordered = false;
    offset += 5 + size;
  }
  if (!ordered) {
    // A writer of another make may send keys out of order or twice; the last one wins. The
    // dropped values stay in the block until it ends.
    std::stable_sort(entries, entries + count,
                     [](const Entry& a, const Entry& b) { return KeyBefore(a.key, b.key); });
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (i + 1 < count && !KeyBefore(entries[i].key, entries[i + 1].key))
        continue;
      entries[kept++] = entries[i];
    }
    count = kept;
  }
  *entriesOut = entries;
  return count;
}

void KovoValueSet::ReleaseArena(DecodeArena* arena) {
  if (arena->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  // The values of the block own nothing outside it (their payloads and nested sets lie in it),
  // so only the nested sets, which may have gained entries of their own, are destroyed.
  for (uint32_t i = 0; i < arena->setCount; ++i)
    arena->sets[i].~KovoValueSet();
  arena->~DecodeArena();
  ::operator delete(static_cast<void*>(arena));
}

bool KovoValueSet::DeserializeEntries(const uint8_t* data, size_t length, int depth) {
  uint64_t entryCount = 0;
  uint64_t setCount = 0;
  uint64_t byteCount = 0;
  if (length != 0 && data == nullptr)
    return false;
  if (!Survey(data, length, depth, &entryCount, &setCount, &byteCount))
    return false;
  if (entryCount == 0) {
    ClearEntries();
    return true;
  }
  const size_t valuesAt = RoundUp(sizeof(DecodeArena));
  const size_t setsAt = valuesAt + RoundUp(sizeof(ZHFValue) * entryCount);
  const size_t entriesAt = setsAt + RoundUp(sizeof(KovoValueSet) * setCount);
  const size_t bytesAt = entriesAt + RoundUp(sizeof(Entry) * entryCount);
  const size_t total = bytesAt + static_cast<size_t>(byteCount);
  auto* block = static_cast<uint8_t*>(::operator new(total));
  auto* arena = new (block) DecodeArena();
  arena->begin = reinterpret_cast<uintptr_t>(block);
  arena->end = arena->begin + total;
  arena->sets = reinterpret_cast<KovoValueSet*>(block + setsAt);
  arena->setCount = static_cast<uint32_t>(setCount);
  DecodeCursor cursor{arena, reinterpret_cast<ZHFValue*>(block + valuesAt), arena->sets,
                      reinterpret_cast<Entry*>(block + entriesAt), block + bytesAt};
  // Built before the old entries go, since `data` may lie in one of them.
  Storage decoded;
  decoded.count = Fill(data, length, &cursor, &decoded.entries);
  decoded.arena = arena;
  decoded.holdsArena = true;
  Storage old = TakeStorage();
  Install(decoded);
  ReleaseStorage(old);
  return true;
}

bool KovoValueSet::Deserialize(const uint8_t* buffer, int32_t length) {
  if (length < 1) {
    ClearEntries();
    return true;
  }
  if (!DeserializeEntries(buffer, static_cast<size_t>(length), 0)) {
    ClearEntries();
    return false;
  }
  return true;
}
