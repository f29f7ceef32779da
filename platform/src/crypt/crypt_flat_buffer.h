// Builds a structure and everything that its pointers reach as one block, the way Crypt32 hands
// out decoded structures: the caller owns one buffer and frees it at once. Pointers are kept as
// offsets while the block grows and become addresses inside the caller's buffer on copy-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "win32/types.h"

namespace plat {

class FlatBuffer {
 public:
  // Zero-filled room for `size` bytes at an offset aligned to `align`.
  size_t Add(size_t size, size_t align);
  template <typename T>
  size_t AddStruct(size_t count = 1) {
    return Add(sizeof(T) * count, alignof(T));
  }
  size_t AddBytes(const void* data, size_t size);
  size_t AddText(std::string_view text);   // NUL-terminated
  size_t AddWide(std::wstring_view text);  // NUL-terminated
  template <typename T>
  void Put(size_t offset, const T& value) {
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
  }
  // The pointer field at `fieldOffset` points at `targetOffset`.
  void Point(size_t fieldOffset, size_t targetOffset) {
    relocations_.push_back({fieldOffset, targetOffset});
  }
  // A CRYPT_DATA_BLOB-shaped field (DWORD size, BYTE* data) at `offset` holding `data`.
  void PutBlob(size_t offset, const void* data, size_t size);

  size_t size() const { return bytes_.size(); }
  // The two-call convention: a null `out` asks for the size; a smaller buffer fails with
  // ERROR_MORE_DATA and the size needed.
  BOOL CopyOut(void* out, DWORD* outSize) const;

 private:
  struct Relocation {
    size_t field;
    size_t target;
  };
  std::vector<uint8_t> bytes_;
  std::vector<Relocation> relocations_;
};

}  // namespace plat
