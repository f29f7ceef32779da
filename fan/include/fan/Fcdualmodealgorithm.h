// The dual-mode (PWM/DC) curve computations: a dual-mode fan runs on its main (PWM-side) curve
// above its RpmLimitation and on its extra (DC-side) curve below it. These functions convert
// between duty and rpm with a fan's calibration tables and move curves between the four tagged
// dual-mode points FAN keeps and the two curves the fan-control service holds. They keep no
// state. Floating-point steps are single precision and truncate towards zero.
#pragma once

#include <vector>

// A curve point: temperature in degrees Celsius and speed (duty 0-255; in rpm mode rpm / 50).
struct FcFanPoint {
  int temperature = 0;
  int speed = 0;
  bool operator==(const FcFanPoint&) const = default;
};

struct _tagDualModePoint {
  int temperature = 0;
  int duty = 0;
  bool fromMain = false;    // on the main (PWM-side) curve, else on the extra (DC-side) curve
  int holdTemperature = 0;  // where the other curve holds its level
  bool operator==(const _tagDualModePoint&) const = default;
};

// An rpm table: entry n is the fan's rpm at duty 10 x n percent, 11 entries. Entries a table
// lacks read as 0, so a short table can never be indexed past its end.
using FcRpmTable = std::vector<unsigned>;
inline constexpr int kRpmTableEntries = 11;

struct FcLimitSegment {
  int index = -1;
  float slope = 0.0f;  // degrees per rpm
};

// (b2 - b1) / (a2 - a1) in single precision; 0 for a2 = a1.
float Slope(float a1, float b1, float a2, float b2);
// 10 minus the number of entries above the rpm: for a rising table the index of the last entry
// not above it, -1 below entry 0 and 10 at or above entry 10.
int GetRpmSegment(unsigned rpm, const FcRpmTable& table);
// Duty 0-255 for an rpm on the table.
int RpmToDutyByTable(unsigned rpm, const FcRpmTable& table);
// Rpm for a duty on the table; the duty is taken as 0-255 whatever its value, so it never
// selects an entry outside the table.
unsigned DutyToRpmByTable(int duty, const FcRpmTable& table);
// The segment of four (temperature, rpm) points in which the rpm curve reaches `limit`.
FcLimitSegment GetLimitSegment(const std::vector<FcFanPoint>& rpmPoints, unsigned limit);

// Four dual-mode points from four main and four extra (temperature, duty) points.
std::vector<_tagDualModePoint> BuildDualPoints(const std::vector<FcFanPoint>& mainPoints,
                                               const std::vector<FcFanPoint>& extraPoints);

struct FcSplitCurves {
  std::vector<FcFanPoint> mainPoints;
  std::vector<FcFanPoint> extraPoints;
};
// The two curves written to the service for four dual-mode points.
FcSplitCurves SplitDualPoints(const std::vector<_tagDualModePoint>& dualPoints, int heldDuty,
                              bool fanStop);
