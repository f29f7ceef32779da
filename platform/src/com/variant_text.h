// Numbers and truth values in text, read the way automation's conversions read them.
#pragma once

#include <cstdint>
#include <string_view>

namespace plat::variant {

struct TextNumber {
  enum Kind {
    kWhole,  // a decimal whole number, exact: `negative` and `magnitude`
    kReal,   // a decimal with a fraction or an exponent: `real`
    kBits,   // "&H" or "&O" digits: `magnitude` is a bit pattern, it fills the type it goes into
  } kind = kWhole;
  bool negative = false;
  uint64_t magnitude = 0;
  double real = 0;
};

enum class TextRead { kNumber, kNotANumber, kTooLarge };

// Blanks around the number, a sign before or after it, "," between the digits of the whole part,
// a decimal point and an exponent; or "&H" hex and "&O" octal digits.
TextRead ReadNumber(std::wstring_view text, TextNumber* number);

// "True", "False", "#TRUE#" and "#FALSE#" in any case, nothing around them.
bool ReadTruth(std::wstring_view text, bool* truth);

}  // namespace plat::variant
