#pragma once

#include <cmath>

namespace panel_hw_info {

// The magnitude times 10, plus 0.5, cut to a whole number, divided by 10; the sign put back.
inline double RoundToOneDecimal(double value) {
  double rounded = std::trunc(std::fabs(value) * 10.0 + 0.5) / 10.0;
  return value < 0 ? -rounded : rounded;
}

// The magnitude plus 0.5, cut; the sign put back.
inline double RoundToWhole(double value) {
  double rounded = std::trunc(std::fabs(value) + 0.5);
  return value < 0 ? -rounded : rounded;
}

}  // namespace panel_hw_info
