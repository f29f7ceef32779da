// The local heap: plain C heap blocks, so that LocalFree frees the layer's blocks of every kind
// (CommandLineToArgvW's, FormatMessageW's, the caller's own).
#include <cstdlib>

#include "win32/messages.h"

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  if (flags & ~static_cast<UINT>(LMEM_MOVEABLE | LMEM_ZEROINIT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A zero-sized block is still a block of its own that LocalFree takes.
  const size_t size = bytes == 0 ? 1 : bytes;
  void* block = (flags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
  if (block == nullptr)
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}
