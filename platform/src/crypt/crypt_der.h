// A bounded reader of DER elements for the few structures that the layer decodes itself. It
// never reads past the bytes it is given: a header or content that would reach beyond them ends
// the walk as malformed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::der {

struct Element {
  uint8_t tag = 0;  // the whole identifier byte (class, constructed bit, number below 31)
  const uint8_t* content = nullptr;
  size_t length = 0;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : next_(data), end_(data + size) {}
  bool AtEnd() const { return next_ == end_; }
  // The next element; false (and the reader stays where it is) when none can be read safely.
  bool Next(Element* element);
  // The next element when its identifier byte is `tag`; else false and nothing is consumed.
  bool NextIf(uint8_t tag, Element* element);

 private:
  const uint8_t* next_;
  const uint8_t* end_;
};

inline Reader ContentOf(const Element& element) {
  return Reader(element.content, element.length);
}

}  // namespace plat::der
