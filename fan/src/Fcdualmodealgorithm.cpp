/*
 * Holds the arithmetic of dual mode fan curves, free of any shared state. Table functions
 * interpolate between duty and rpm, where entry n of a table is the speed at n times 10 percent.
 * BuildDualPoints merges a main and an extra curve into one list of points that each name their
 * side, and SplitDualPoints turns such a list back into two curves. GetLimitSegment finds where a
 * curve crosses an rpm limit.
 */
#include "fan/Fcdualmodealgorithm.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr size_t kCurvePoints = 4;

unsigned Entry(const FcRpmTable& table, int n) {
  if (n < 0 || static_cast<size_t>(n) >= table.size())
    return 0;
  return table[static_cast<size_t>(n)];
}

int Truncate(float value) {
  return static_cast<int>(value);
}

FcFanPoint PointOf(const std::vector<FcFanPoint>& points, size_t j) {
  return j < points.size() ? points[j] : FcFanPoint{};
}

}  // namespace

// Two equal abscissas give a flat slope instead of a division by zero.
float Slope(float a1, float b1, float a2, float b2) {
  if (a2 == a1)
    return 0.0f;
  return (b2 - b1) / (a2 - a1);
}

// Counts the entries above rpm instead of searching for a position, so a table that does not rise
// still gives a result. With eight entries above, the segment is 2, between 20 and 30 percent; an
// rpm below the whole table gives a negative one.
int GetRpmSegment(unsigned rpm, const FcRpmTable& table) {
  int above = 0;
  for (int n = 0; n < kRpmTableEntries; ++n) {
    if (Entry(table, n) > rpm)
      ++above;
  }
  return 10 - above;
}

// Interpolates to a whole percent first and scales to 255 after that. With 400 rpm at 20 percent
// and 600 at 30, 500 rpm gives 25 percent and duty 64.
int RpmToDutyByTable(unsigned rpm, const FcRpmTable& table) {
  int s = GetRpmSegment(rpm, table);
  if (s < 0)
    return 0;
  if (s >= 10)
    return 255;
  float low = static_cast<float>(Entry(table, s));
  float high = static_cast<float>(Entry(table, s + 1));
  float k = Slope(low, static_cast<float>(10 * s), high, static_cast<float>(10 * s + 10));
  // Signed difference: on a table that does not rise the rpm can lie below its entry.
  float above = static_cast<float>(static_cast<int64_t>(rpm) - Entry(table, s));
  int percent = Truncate(above * k + 0.5f) + 10 * s;
  int duty = Truncate(static_cast<float>(percent) * 255.0f * 0.01f + 0.5f);
  return std::clamp(duty, 0, 255);
}

// The reverse path, also by whole percent: duty 64 is 25 percent, and with 400 rpm at 20 percent
// and 600 at 30 it gives 400 + 5 * 20 = 500.
unsigned DutyToRpmByTable(int duty, const FcRpmTable& table) {
  duty = std::clamp(duty, 0, 255);
  int p = Truncate(static_cast<float>(duty) * (1.0f / 255.0f) * 100.0f + 0.5f);
  int c = (p / 10) * 10;
  int v = static_cast<int>(Entry(table, c / 10));
  // From 100 percent on there is no next entry to interpolate towards.
  if (p >= 100)
    return Entry(table, 10);
  float k = Slope(static_cast<float>(c), static_cast<float>(v), static_cast<float>(c + 10),
                  static_cast<float>(Entry(table, c / 10 + 1)));
  int rpm = v + Truncate(static_cast<float>(p - c) * k + 0.5f);
  return rpm < 0 ? 0u : static_cast<unsigned>(rpm);
}

// Picks the first rising segment that encloses the limit and numbers it from 1. A curve whose
// first two points are both at or above the limit counts as having no crossing.
FcLimitSegment GetLimitSegment(const std::vector<FcFanPoint>& rpmPoints, unsigned limit) {
  FcLimitSegment segment;
  // Widened so that signed speeds compare correctly with limits up to the unsigned maximum.
  const int64_t bound = limit;
  for (size_t i = 0; i + 1 < rpmPoints.size(); ++i) {
    const FcFanPoint& a = rpmPoints[i];
    const FcFanPoint& b = rpmPoints[i + 1];
    if (i == 0 && a.speed >= bound && b.speed >= bound)
      break;
    if (a.speed <= bound && bound <= b.speed) {
      segment.index = static_cast<int>(i) + 1;
      segment.slope = Slope(static_cast<float>(a.speed), static_cast<float>(a.temperature),
                            static_cast<float>(b.speed), static_cast<float>(b.temperature));
      break;
    }
  }
  return segment;
}

// Starts with every point on the main side and lets extra points with speeds from 1 to 254 replace
// them; 0 and 255 leave the point to main. If the last extra point is empty or no extra speed is
// below 255, the extra curve is ignored and the hold temperature is 0.
std::vector<_tagDualModePoint> BuildDualPoints(const std::vector<FcFanPoint>& mainPoints,
                                               const std::vector<FcFanPoint>& extraPoints) {
  std::vector<_tagDualModePoint> dual(kCurvePoints);
  bool extraEndsAtZero = PointOf(extraPoints, kCurvePoints - 1) == FcFanPoint{};
  bool extraBelowFull = false;
  for (size_t j = 0; j < kCurvePoints; ++j)
    extraBelowFull = extraBelowFull || PointOf(extraPoints, j).speed < 255;
  int hold = (!extraEndsAtZero && extraBelowFull) ? PointOf(mainPoints, 0).temperature : 0;
  for (size_t j = 0; j < kCurvePoints; ++j) {
    FcFanPoint point = PointOf(mainPoints, j);
    dual[j] = {point.temperature, point.speed, true, hold};
  }
  if (extraEndsAtZero || !extraBelowFull)
    return dual;
  for (size_t j = 0; j < kCurvePoints; ++j) {
    FcFanPoint extra = PointOf(extraPoints, j);
    if (extra.speed >= 1 && extra.speed <= 254)
      dual[j] = {extra.temperature, extra.speed, false, hold};
  }
  return dual;
}

// Each dual point yields one point on both curves: the side in charge gets the real values, the
// other is parked at the hold temperature. Main is parked at heldDuty, extra at 255 or 0, the two
// speeds that BuildDualPoints reads as belonging to main.
FcSplitCurves SplitDualPoints(const std::vector<_tagDualModePoint>& dualPoints, int heldDuty,
                              bool fanStop) {
  FcSplitCurves curves{std::vector<FcFanPoint>(kCurvePoints),
                       std::vector<FcFanPoint>(kCurvePoints)};
  auto dualAt = [&](size_t j) {
    return j < dualPoints.size() ? dualPoints[j] : _tagDualModePoint{};
  };
  // Decided once by the first point and then applied to all main points, so the parked extra duty
  // does not vary along the curve.
  bool zero = dualAt(0).fromMain && fanStop;
  for (size_t j = 0; j < kCurvePoints; ++j) {
    _tagDualModePoint point = dualAt(j);
    if (point.fromMain) {
      curves.mainPoints[j] = {point.temperature, point.duty};
      curves.extraPoints[j] = {point.holdTemperature, zero ? 0 : 255};
    } else {
      curves.mainPoints[j] = {point.holdTemperature, heldDuty};
      curves.extraPoints[j] = {point.temperature, point.duty};
    }
  }
  return curves;
}
