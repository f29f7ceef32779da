/*
 * Turns the packed Minimum and Increment words of a number item into integers on one power of ten,
 * and turns finished values into text. ComputeNumberScale and NumberTextPlaces follow the same
 * path: decode both words, multiply one mantissa until the two share a unit, then apply the offset
 * of the kind. The arithmetic stays in integers up to ScaleUnits, so adding up choices brings no
 * rounding.
 */
#include "BiosNumberScale.h"

#include <algorithm>
#include <cstdlib>

#include "BiosVariant.h"

DecimalFloat DecodeDecimalFloat(uint32_t word) {
  DecimalFloat decoded;
  decoded.power = static_cast<int8_t>(word >> 24);
  int64_t mantissa = static_cast<int64_t>(word & 0xFFFFFF);
  if (mantissa & 0x800000)
    mantissa -= 0x1000000;
  // With this rule 0xFFFFFF still reads as -1, but 0x800000 reads as 8388608 instead of -8388608.
  if constexpr (BiosVariant::kLargeNegativeMantissaIsUnsigned) {
    if (mantissa < -10000)
      mantissa = static_cast<int64_t>(word & 0xFFFFFF);
  }
  decoded.mantissa = mantissa;
  return decoded;
}

int KindPowerOffset(int kind) {
  switch (kind) {
    case 1:
      return -2;
    case 2:
    case 12:
      return -3;
    case 3:
      return -1;
    default:
      return 0;
  }
}

// Zero passes with any exponent, since it stays zero. Other values fail outside 0 to 18, because
// 10^19 exceeds a signed 64-bit number. After a failed multiplication *value holds a wrapped
// number and must not be used.
bool ScaleByPowerOfTen(int64_t* value, int exponent) {
  if (exponent < 0 || exponent > 18)
    return exponent == 0 || *value == 0;
  for (int i = 0; i < exponent; ++i) {
    if (__builtin_mul_overflow(*value, int64_t{10}, value))
      return false;
  }
  return true;
}

NumberScale ComputeNumberScale(uint32_t minimum, uint32_t increment, int kind) {
  DecimalFloat min = DecodeDecimalFloat(minimum);
  DecimalFloat inc = DecodeDecimalFloat(increment);
  NumberScale scale;
  scale.minimum = min.mantissa;
  scale.increment = inc.mantissa;
  scale.power = min.power;
  scale.valid = true;
  // The increment's power counts relative to the minimum's. Minimum 5 with power 0 and increment 5
  // with power -1 become 50 and 5 with power -1, so choice 1 is 55 * 0.1 = 5.5.
  if (inc.power < 0) {
    scale.valid = ScaleByPowerOfTen(&scale.minimum, -inc.power);
    scale.power = min.power + inc.power;
  } else if (inc.power > 0) {
    scale.valid = ScaleByPowerOfTen(&scale.increment, inc.power);
  }
  scale.power += KindPowerOffset(kind);
  return scale;
}

double ScaleUnits(int64_t units, int power) {
  double value = static_cast<double>(units);
  for (int i = 0; i < -power; ++i) {
    if constexpr (BiosVariant::kScaleByDivision)
      value /= 10;
    else
      value *= 0.1;
  }
  for (int i = 0; i < power; ++i)
    value *= 10;
  return value;
}

namespace {

int TrailingZeros(int64_t value) {
  if (value == 0)
    return 0;  // zero counts as having none
  int zeros = 0;
  // Negating as unsigned keeps the lowest 64-bit value defined, which has no positive signed
  // counterpart.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  while (magnitude % 10 == 0) {
    magnitude /= 10;
    ++zeros;
  }
  return zeros;
}

}  // namespace

int NumberTextPlaces(uint32_t minimum, uint32_t increment, int kind) {
  DecimalFloat min = DecodeDecimalFloat(minimum);
  DecimalFloat inc = DecodeDecimalFloat(increment);
  int places = -min.power;
  int64_t a = min.mantissa, b = inc.mantissa;
  if (inc.power < 0) {
    if (!ScaleByPowerOfTen(&a, -inc.power))
      return 0;
    places += -inc.power;
  } else if (inc.power > 0) {
    if (!ScaleByPowerOfTen(&b, inc.power))
      return 0;
  }
  // Only zeros that both numbers end in can be dropped without losing a digit of some choice.
  // Minimum 1000 with power -3 and increment 50 with power 0 give 3 places and one shared zero, so
  // 2 places remain.
  int zeros = std::min(TrailingZeros(a), TrailingZeros(b));
  places -= KindPowerOffset(kind);
  places = zeros < places ? places - zeros : 0;
  return std::min(places, 5);
}

std::string FormatNumberText(double value, int places) {
  char digits[400];
  int point = 0, negative = 0;
  if (fcvt_r(value, places, &point, &negative, digits, sizeof(digits)) != 0)
    return {};
  std::string text = digits;
  if (point > 0) {
    if (static_cast<size_t>(point) < text.size())
      text.insert(static_cast<size_t>(point), ".");
  } else {
    // For values below 1 the point position is zero or negative. 0.05 with 2 places arrives as "5"
    // with point -1, gets two zeros in front and becomes "0.05".
    text.insert(0, static_cast<size_t>(1 - point), '0');
    text.insert(1, ".");
  }
  if (negative && value < -0.000001)
    text.insert(0, "-");
  return text;
}
