#include "format_utf8.h"

namespace plat::detail {
namespace {

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Bytes that a sequence with this lead byte takes, or 0 for a byte that cannot start one.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  if ((lead & 0xE0) == 0xC0)
    return 2;
  if ((lead & 0xF0) == 0xE0)
    return 3;
  if ((lead & 0xF8) == 0xF0)
    return 4;
  return 0;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    size_t length = SequenceLength(lead);
    if (length == 0 || i + length > bytes.size())
      return false;
    if (length == 1) {
      ++i;
      continue;
    }
    char32_t value = lead & (0x7F >> length);
    for (size_t j = 1; j < length; ++j) {
      auto next = static_cast<unsigned char>(bytes[i + j]);
      if (!IsContinuation(next))
        return false;
      value = (value << 6) | (next & 0x3F);
    }
    static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kShortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

size_t CompleteUtf8Prefix(std::string_view bytes) {
  // A sequence has at most three continuation bytes, so only the last four bytes can matter.
  size_t size = bytes.size();
  for (size_t back = 1; back <= 4 && back <= size; ++back) {
    auto byte = static_cast<unsigned char>(bytes[size - back]);
    if (IsContinuation(byte))
      continue;
    size_t length = SequenceLength(byte);
    return length > back ? size - back : size;
  }
  return size;
}

}  // namespace plat::detail
