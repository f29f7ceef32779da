/*
 * Reads one tag and length header at a time and moves the cursor only after header and content are
 * known to fit, so a failed call consumes nothing.
 */
#include "crypt_der.h"

namespace plat::der {

bool Reader::Next(Element* element) {
  const size_t available = static_cast<size_t>(end_ - next_);
  if (available < 2)
    return false;
  const uint8_t tag = next_[0];
  if ((tag & 0x1F) == 0x1F)  // high tag numbers occur in none of the structures read here
    return false;
  size_t header = 2;
  size_t length = next_[1];
  // In the long form the low seven bits count the length bytes that follow, most significant
  // first: 82 01 00 means length 256 after a four-byte header.
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 4 || available < 2 + count)  // indefinite or oversized lengths
      return false;
    length = 0;
    for (size_t i = 0; i < count; ++i)
      length = (length << 8) | next_[2 + i];
    header += count;
  }
  if (length > available - header)
    return false;
  element->tag = tag;
  element->content = next_ + header;
  element->length = length;
  next_ += header + length;
  return true;
}

bool Reader::NextIf(uint8_t tag, Element* element) {
  Reader probe = *this;
  Element found;
  if (!probe.Next(&found) || found.tag != tag)
    return false;
  *element = found;
  *this = probe;
  return true;
}

}  // namespace plat::der
