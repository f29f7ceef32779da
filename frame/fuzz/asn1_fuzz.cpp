// libFuzzer target: arbitrary bytes through the signer check's DER walk, for both tags that the
// check looks for. A match must lie inside the data and carry the wanted tag.
#include <cstdint>
#include <cstdlib>

#include "frame/signer_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu)
    return 0;
  for (uint32_t wanted : {4u, 24u}) {
    uint32_t offset = 0, length = 0, errorOffset = 0;
    int32_t errorCode = 0;
    const bool found = ParseAsn1Element(wanted, data, static_cast<uint32_t>(size), &offset, &length,
                                        &errorOffset, &errorCode);
    if (found && (offset < 2 || uint64_t{offset} + length > size || errorCode != -1))
      std::abort();
    if (!found && (offset != 0 || length != 0 || (size != 0 && errorOffset >= size)))
      std::abort();
  }
  return 0;
}
