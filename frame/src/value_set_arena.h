// The block that one decode allocates for a whole tree, and the byte copies of the storage and the
// codec.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "frame/kovo_value_set.h"

struct KovoValueSet::DecodeArena {
  // The decoded set holds one reference; a nested set moved out of the tree takes another.
  std::atomic<uint32_t> refs{1};
  uint32_t setCount = 0;
  KovoValueSet* sets = nullptr;
  uintptr_t begin = 0;
  uintptr_t end = 0;

  bool Holds(const void* pointer) const {
    const auto address = reinterpret_cast<uintptr_t>(pointer);
    return address >= begin && address < end;
  }
};

namespace value_bytes {

[[gnu::noinline]] inline void CopyLong(void* to, const void* from, size_t length) {
  std::memcpy(to, from, length);
}

// Keys and scalars are a few bytes long. The compiler's own copy of a short run whose length it
// knows only to be below 256 is a string move that costs more than the rest of an entry, so those
// runs go by overlapping word moves and longer ones to the library.
inline void Copy(void* toBytes, const void* fromBytes, size_t length) {
  auto* to = static_cast<uint8_t*>(toBytes);
  const auto* from = static_cast<const uint8_t*>(fromBytes);
  if (length > 16) {
    CopyLong(to, from, length);
  } else if (length >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + length - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + length - 8, &tail, 8);
  } else if (length >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + length - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + length - 4, &tail, 4);
  } else {
    for (size_t i = 0; i < length; ++i)
      to[i] = from[i];
  }
}

}  // namespace value_bytes
