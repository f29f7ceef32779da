/*
 * Checks the arithmetic between duty (0 to 255), percent and rpm, and the merging and splitting of
 * a fan's main and extra curves. A full rpm table has 11 entries, one for each 10 percent from 0
 * to 100. Tables and curves are passed as arguments, so no machine is set up.
 */
#include <gtest/gtest.h>

#include "fan/Fcdualmodealgorithm.h"

namespace {

// 0, 300, 600, ... 3000.
FcRpmTable RisingBy300() {
  FcRpmTable table;
  for (unsigned n = 0; n <= 10; ++n)
    table.push_back(300 * n);
  return table;
}

struct RpmCase {
  unsigned rpm;
  int segment;
  int duty;
};

TEST(DualModeAlgorithm, RpmToDutyOnARisingTable) {
  // 1350 lies halfway between 1200 and 1500: 40 + 5 = 45 percent, and 45 x 255 / 100 = 114.75
  // gives 115. Segment 10 is the last entry, with no pair above it, so 3000 and 9000 both give
  // 255.
  const RpmCase cases[] = {
      {1350, 4, 115},  // between entries 4 and 5: percent 45
      {0, 0, 0},      {1200, 4, 102}, {2999, 9, 255}, {3000, 10, 255}, {9000, 10, 255},
  };
  FcRpmTable table = RisingBy300();
  for (const RpmCase& c : cases) {
    EXPECT_EQ(GetRpmSegment(c.rpm, table), c.segment) << c.rpm;
    EXPECT_EQ(RpmToDutyByTable(c.rpm, table), c.duty) << c.rpm;
  }
}

TEST(DualModeAlgorithm, RpmBelowTheFirstEntryGivesDutyZero) {
  FcRpmTable table = RisingBy300();
  for (unsigned& entry : table)
    entry += 100;
  EXPECT_EQ(GetRpmSegment(50, table), -1);
  EXPECT_EQ(RpmToDutyByTable(50, table), 0);
}

struct DutyCase {
  int duty;
  unsigned rpm;
};

TEST(DualModeAlgorithm, DutyToRpmAndBack) {
  // Duty 115 is 45.1 percent, yet 1350 is expected: the percent is taken whole. In the same way 26
  // is 10.2 percent and gives entry 1, 300.
  const DutyCase cases[] = {{115, 1350}, {255, 3000}, {0, 0}, {26, 300}};
  FcRpmTable table = RisingBy300();
  for (const DutyCase& c : cases) {
    EXPECT_EQ(DutyToRpmByTable(c.duty, table), c.rpm) << c.duty;
    EXPECT_EQ(RpmToDutyByTable(c.rpm, table), c.duty) << c.rpm;
  }
}

TEST(DualModeAlgorithm, DutiesOutsideTheirRangeStayInsideTheTable) {
  FcRpmTable table = RisingBy300();
  EXPECT_EQ(DutyToRpmByTable(400, table), 3000u);
  EXPECT_EQ(DutyToRpmByTable(-40, table), 0u);
  EXPECT_EQ(DutyToRpmByTable(255, FcRpmTable{}), 0u);  // a short table reads as zeros
}

TEST(DualModeAlgorithm, FlatPairOfEntriesGivesItsPercent) {
  FcRpmTable table = {0, 300, 600, 900, 1200, 1600, 1500, 1500, 2400, 2700, 3000};
  // Entries above 1550: 5, 8, 9 and 10, so segment 6, whose pair is flat: percent 60.
  EXPECT_EQ(GetRpmSegment(1550, table), 6);
  EXPECT_EQ(Slope(1500, 60, 1500, 70), 0.0f);
  // The pair 1500, 1500 has no rpm span to divide by, so the slope is 0 and the result stays at 60
  // percent: 60 x 255 / 100 = 153.
  EXPECT_EQ(RpmToDutyByTable(1550, table), 153);
}

TEST(DualModeAlgorithm, TableThatFallsNeverWrapsAround) {
  // Six entries exceed 1100, so the segment is 4, a pair that falls from 1200 to 1000. In unsigned
  // arithmetic 1100 - 1200 would wrap to a huge value.
  FcRpmTable table = {0, 300, 600, 900, 1200, 1000, 1800, 2100, 2400, 2700, 3000};
  int duty = RpmToDutyByTable(1100, table);
  EXPECT_GE(duty, 0);
  EXPECT_LE(duty, 255);
}

TEST(DualModeAlgorithm, LimitSegment) {
  std::vector<FcFanPoint> rising = {{30, 500}, {50, 1000}, {70, 1500}, {85, 2000}};
  FcLimitSegment segment = GetLimitSegment(rising, 1250);
  // The index names the upper end: 1250 lies between points 1 and 2, whose slope is 20 degrees
  // over 500 rpm.
  EXPECT_EQ(segment.index, 2);
  EXPECT_FLOAT_EQ(segment.slope, 20.0f / 500.0f);

  std::vector<FcFanPoint> above = {{30, 1500}, {50, 1600}, {70, 1700}, {85, 2000}};
  segment = GetLimitSegment(above, 1000);
  EXPECT_EQ(segment.index, -1);
  EXPECT_EQ(segment.slope, 0.0f);
}

TEST(DualModeAlgorithm, BuildDualPointsTakesTheMainCurveWhenTheExtraOneEndsAtZero) {
  std::vector<FcFanPoint> mainPoints = {{30, 60}, {50, 120}, {70, 200}, {85, 255}};
  std::vector<FcFanPoint> extra = {{25, 20}, {45, 40}, {65, 60}, {0, 0}};
  std::vector<_tagDualModePoint> dual = BuildDualPoints(mainPoints, extra);
  std::vector<_tagDualModePoint> expected = {
      {30, 60, true, 0}, {50, 120, true, 0}, {70, 200, true, 0}, {85, 255, true, 0}};
  EXPECT_EQ(dual, expected);
}

TEST(DualModeAlgorithm, BuildDualPointsMixesTheCurves) {
  std::vector<FcFanPoint> mainPoints = {{30, 60}, {50, 120}, {70, 200}, {85, 255}};
  std::vector<FcFanPoint> extra = {{25, 20}, {45, 255}, {65, 0}, {80, 80}};
  std::vector<_tagDualModePoint> dual = BuildDualPoints(mainPoints, extra);
  // Extra duties of 255 and 0 give way to the main point at the same index; 20 and 80 are kept,
  // each with its own temperature.
  std::vector<_tagDualModePoint> expected = {
      {25, 20, false, 30}, {50, 120, true, 30}, {70, 200, true, 30}, {80, 80, false, 30}};
  EXPECT_EQ(dual, expected);
}

TEST(DualModeAlgorithm, BuildDualPointsWithAFullExtraCurveKeepsTheMainOne) {
  std::vector<FcFanPoint> mainPoints = {{30, 60}, {50, 120}, {70, 200}, {85, 255}};
  std::vector<FcFanPoint> extra = {{25, 255}, {45, 255}, {65, 255}, {80, 255}};
  std::vector<_tagDualModePoint> dual = BuildDualPoints(mainPoints, extra);
  EXPECT_EQ(dual[0], (_tagDualModePoint{30, 60, true, 0}));
}

TEST(DualModeAlgorithm, SplitDualPoints) {
  std::vector<_tagDualModePoint> dual = {
      {30, 60, true, 25}, {40, 90, false, 25}, {70, 200, true, 25}, {85, 255, true, 25}};
  FcSplitCurves split = SplitDualPoints(dual, 76, /*fanStop=*/false);
  // Each point keeps its index, and the curve it did not come from gets a filler at 25 degrees,
  // the last value of the dual points: duty 76 on the main side, 255 on the extra side. The curves
  // are therefore not sorted by temperature.
  EXPECT_EQ(split.mainPoints, (std::vector<FcFanPoint>{{30, 60}, {25, 76}, {70, 200}, {85, 255}}));
  EXPECT_EQ(split.extraPoints,
            (std::vector<FcFanPoint>{{25, 255}, {40, 90}, {25, 255}, {25, 255}}));

  // With the first point on the main curve and fan stop, the extra curve holds 0.
  split = SplitDualPoints(dual, 76, /*fanStop=*/true);
  EXPECT_EQ(split.extraPoints, (std::vector<FcFanPoint>{{25, 0}, {40, 90}, {25, 0}, {25, 0}}));

  // Fan stop does nothing when the first point is on the extra curve.
  dual[0].fromMain = false;
  split = SplitDualPoints(dual, 76, /*fanStop=*/true);
  EXPECT_EQ(split.extraPoints[2], (FcFanPoint{25, 255}));
}

}  // namespace
