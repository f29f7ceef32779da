// ParseAsn1Element: the small DER walk that finds the time inside a time-stamp token. Every end
// is computed in 64 bits and checked against the data before a byte is read.
#include <cstdint>

#include "frame/signer_check.h"

namespace {

// Says how the walk treats a tag: skip or return it, step over it by a special rule, go inside it,
// or stop.
enum class Kind { kPrimitive, kNull, kObjectIdentifier, kConstructed, kContextTwo, kUnknown };

Kind KindOf(uint32_t tag) {
  switch (tag) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 10:
    case 12:
    case 19:
    case 20:
    case 22:
    case 23:
    case 24:
    case 30:
      return Kind::kPrimitive;
    case 5:
      return Kind::kNull;
    case 6:
      return Kind::kObjectIdentifier;
    case 32:
    case 33:
    case 35:
    case 36:
    case 48:
    case 49:
      return Kind::kConstructed;
    case 34:
      return Kind::kContextTwo;
    default:
      return Kind::kUnknown;
  }
}

// Reads the length that starts at data[at] (the byte after the tag). False when its bytes pass
// the end of the data or use a form that cannot fit 32 bits (indefinite, over 4 bytes).
bool ReadLength(const uint8_t* data, uint64_t size, uint64_t at, uint64_t* headerEnd,
                uint64_t* length) {
  // Needs at < size; the walk ensures this by asking for two remaining bytes before it looks at an
  // element.
  const uint8_t first = data[at];
  if (first < 0x80) {
    *headerEnd = at + 1;
    *length = first;
    return true;
  }
  // In the long form the low seven bits count the length bytes that follow. For 82 01 2C count is
  // 2, the value is 0x012C = 300 and the content starts at at + 3.
  const uint64_t count = first & 0x7F;
  if (count == 0 || count > 4 || at + 1 + count > size)
    return false;
  uint64_t value = 0;
  for (uint64_t i = 0; i < count; ++i)
    value = (value << 8) | data[at + 1 + i];
  *headerEnd = at + 1 + count;
  *length = value;
  return true;
}

}  // namespace

bool ParseAsn1Element(uint32_t wanted, const uint8_t* data, uint32_t length,
                      uint32_t* contentOffset, uint32_t* contentLength, uint32_t* errorOffset,
                      int32_t* errorCode) {
  uint32_t ignoredOffset, ignoredLength, ignoredErrorOffset;
  int32_t ignoredCode;
  // Null outputs are pointed at locals, so the code below can write to them without further tests.
  contentOffset = contentOffset != nullptr ? contentOffset : &ignoredOffset;
  contentLength = contentLength != nullptr ? contentLength : &ignoredLength;
  errorOffset = errorOffset != nullptr ? errorOffset : &ignoredErrorOffset;
  errorCode = errorCode != nullptr ? errorCode : &ignoredCode;
  *errorCode = -1;
  *contentOffset = *contentLength = *errorOffset = 0;
  if (data == nullptr || length == 0)
    return false;

  const uint64_t size = length;
  // Negative codes name the check that failed, positive ones are a tag that KindOf does not know;
  // the offset is that of the element's tag byte.
  auto fail = [&](uint64_t at, int32_t code) {
    *errorOffset = static_cast<uint32_t>(at);
    *errorCode = code;
    return false;
  };
  uint64_t offset = 0;
  while (offset < size) {
    if (size - offset < 2)
      return fail(offset, -2);
    // Drops the two class bits, so 0x30 stays 48 and 0xA0 becomes 32. A wanted value is compared
    // in this masked form.
    const uint32_t tag = data[offset] & 0x3F;
    uint64_t headerEnd = 0, elementLength = 0;
    switch (KindOf(tag)) {
      case Kind::kPrimitive:
        if (!ReadLength(data, size, offset + 1, &headerEnd, &elementLength))
          return fail(offset, -7);
        if (headerEnd + elementLength > size)
          return fail(offset, -8);
        // Only elements of this kind can match: asking for a constructed tag, null or object
        // identifier finds nothing.
        if (tag == wanted) {
          *contentOffset = static_cast<uint32_t>(headerEnd);
          *contentLength = static_cast<uint32_t>(elementLength);
          return true;
        }
        offset = headerEnd + elementLength;
        break;
      case Kind::kNull:
        if (data[offset + 1] != 0)
          return fail(offset, -4);
        offset += 2;
        break;
      case Kind::kObjectIdentifier:
        elementLength = data[offset + 1];
        // Only the one-byte length form is accepted here; 0x80 and above would be a long form.
        if (elementLength >= 0x80 || offset + 2 + elementLength > size)
          return fail(offset, -5);
        offset += 2 + elementLength;
        break;
      case Kind::kConstructed:
        if (!ReadLength(data, size, offset + 1, &headerEnd, &elementLength))
          return fail(offset, -9);
        // Moves to the first byte of the content, not past it, so nested elements are visited by
        // the same flat loop without recursion or a stack.
        offset = headerEnd;
        break;
      case Kind::kContextTwo:
        offset += 2;
        break;
      case Kind::kUnknown:
        return fail(offset, static_cast<int32_t>(tag));
    }
  }
  // The data ended without a match: the code is still -1 and the offset 0. A match leaves the code
  // at -1 too, so the return value is what tells success.
  return false;
}
