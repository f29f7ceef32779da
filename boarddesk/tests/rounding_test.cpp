// The rounding of the SDK's float readings, which decides whether a sensor is written.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CpuidSdkClient.h"

namespace {

// Checks RoundToInt at its edges: 2.5 gives 3, while -1.5 is cut to -1. 0.49999997 is the float
// just below one half, where adding 0.5 in float arithmetic would wrongly reach 1. Values beyond
// int stop at its limits, and NaN of either sign gives the minimum.
TEST(RoundToIntTest, RoundsHalfUpAboveZeroTowardZeroBelowAndStaysInRange) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  struct Case {
    float value;
    int rounded;
  };
  for (const Case& c :
       {Case{-0.6f, 0}, Case{-1.5f, -1}, Case{2.5f, 3}, Case{-0.4f, 0}, Case{-1.0f, -1},
        Case{0.49f, 0}, Case{0.5f, 1}, Case{0.0f, 0}, Case{0.49999997f, 0}, Case{3e9f, kMax},
        Case{2147483648.0f, kMax}, Case{-3e9f, kMin}, Case{-2147483648.0f, kMin},
        Case{std::numeric_limits<float>::infinity(), kMax},
        Case{-std::numeric_limits<float>::infinity(), kMin}, Case{std::nanf(""), kMin},
        Case{-std::nanf(""), kMin}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(boarddesk::RoundToInt(c.value), c.rounded);
  }
}

}  // namespace
