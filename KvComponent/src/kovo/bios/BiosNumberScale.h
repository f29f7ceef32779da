// The arithmetic of number items: decimal floats (a signed power of ten in bits 31-24, a signed
// 24-bit mantissa in bits 23-0), the common scale of Minimum and Increment, and the text form of
// a value with a given number of decimal places.
#pragma once

#include <cstdint>
#include <string>

struct DecimalFloat {
  int64_t mantissa = 0;
  int power = 0;
};

// Applies this copy's mantissa rule (BoardDesk reads one below -10000 as unsigned).
DecimalFloat DecodeDecimalFloat(uint32_t word);

// The power-of-ten offset of a number item's kind: kind 1 is -2, kinds 2 and 12 are -3, kind 3
// is -1, the others 0.
int KindPowerOffset(int kind);

// value *= 10^exponent for exponent >= 0; false when the result would not fit 64 bits.
bool ScaleByPowerOfTen(int64_t* value, int exponent);

// Minimum and Increment brought to one power of ten: a value of choice k is
// (minimum + k * increment) * 10^power. `valid` is false when the powers are so large that the
// 64-bit arithmetic would overflow; such an item converts every choice to 0.
struct NumberScale {
  int64_t minimum = 0;
  int64_t increment = 0;
  int power = 0;
  bool valid = false;
};
NumberScale ComputeNumberScale(uint32_t minimum, uint32_t increment, int kind);

// units * 10^power in floating point, by repeated steps: FAN and SmartTuneLib multiply by 0.1,
// BoardDesk divides by 10.
double ScaleUnits(int64_t units, int power);

// Decimal places of an item's texts (steps 3-6 of the text rule), 0 to 5.
int NumberTextPlaces(uint32_t minimum, uint32_t increment, int kind);

// The value with `places` decimals as the C library's fcvt gives its digits, with the decimal
// point put in and a minus sign only below -0.000001.
std::string FormatNumberText(double value, int places);
