/*
 * Grows one zero-filled byte block in which positions are offsets, because growing may move the
 * storage. Callers reserve room, write values and record pointer fields; CopyOut then copies the
 * block and turns the recorded offsets into addresses inside the caller's memory.
 */
#include "crypt_flat_buffer.h"

#include "win32/crypt.h"

namespace plat {

size_t FlatBuffer::Add(size_t size, size_t align) {
  // Rounds up to a multiple of align: with 13 bytes and align 4, (13 + 3) / 4 * 4 gives 16.
  size_t offset = (bytes_.size() + align - 1) / align * align;
  bytes_.resize(offset + size, 0);
  return offset;
}

size_t FlatBuffer::AddBytes(const void* data, size_t size) {
  size_t offset = Add(size, 1);
  if (size != 0)
    std::memcpy(bytes_.data() + offset, data, size);
  return offset;
}

size_t FlatBuffer::AddText(std::string_view text) {
  // The extra byte stays zero and is the terminator.
  size_t offset = Add(text.size() + 1, 1);
  std::memcpy(bytes_.data() + offset, text.data(), text.size());
  return offset;
}

size_t FlatBuffer::AddWide(std::wstring_view text) {
  size_t offset = Add((text.size() + 1) * sizeof(wchar_t), alignof(wchar_t));
  std::memcpy(bytes_.data() + offset, text.data(), text.size() * sizeof(wchar_t));
  return offset;
}

void FlatBuffer::PutBlob(size_t offset, const void* data, size_t size) {
  Put(offset + offsetof(CRYPT_DATA_BLOB, cbData), static_cast<DWORD>(size));
  // An empty blob adds no relocation, so a zeroed pbData stays null.
  if (size == 0)
    return;
  size_t at = AddBytes(data, size);
  Point(offset + offsetof(CRYPT_DATA_BLOB, pbData), at);
}

BOOL FlatBuffer::CopyOut(void* out, DWORD* outSize) const {
  if (outSize == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD needed = static_cast<DWORD>(bytes_.size());
  if (out == nullptr) {
    *outSize = needed;
    return TRUE;
  }
  if (*outSize < needed) {
    *outSize = needed;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  auto* base = static_cast<uint8_t*>(out);
  std::memcpy(base, bytes_.data(), bytes_.size());
  for (const Relocation& relocation : relocations_) {
    void* address = base + relocation.target;
    std::memcpy(base + relocation.field, &address, sizeof address);
  }
  *outSize = needed;
  return TRUE;
}

}  // namespace plat
