// Durations as people write them for the clock's moves: "10m", "7d1h", "250ms".
#include <cstdint>
#include <limits>
#include <string_view>

#include "plat/clock.h"

namespace plat {
namespace {

struct Unit {
  std::string_view name;
  uint64_t milliseconds;
};

// Largest first; "ms" before "m" so that the longer name is tried first.
constexpr Unit kUnits[] = {
    {"d", 86'400'000}, {"h", 3'600'000}, {"ms", 1}, {"m", 60'000}, {"s", 1'000},
};
// The order in which units may follow one another.
constexpr int kRank[] = {0, 1, 4, 2, 3};

}  // namespace

bool ParseDuration(std::string_view text, uint64_t* milliseconds) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t total = 0;
  int lastRank = -1;
  if (text.empty())
    return false;
  while (!text.empty()) {
    uint64_t number = 0;
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      const auto digit = static_cast<uint64_t>(text[digits] - '0');
      if (number > (kMax - digit) / 10)
        return false;
      number = number * 10 + digit;
      ++digits;
    }
    if (digits == 0)
      return false;
    text.remove_prefix(digits);
    int found = -1;
    for (size_t i = 0; i < std::size(kUnits); ++i) {
      if (text.substr(0, kUnits[i].name.size()) == kUnits[i].name) {
        found = static_cast<int>(i);
        break;
      }
    }
    // A bare number has no unit to mean, and "1m1h" is more likely a slip than an hour and a
    // minute.
    if (found < 0 || kRank[found] <= lastRank)
      return false;
    lastRank = kRank[found];
    text.remove_prefix(kUnits[found].name.size());
    const uint64_t unit = kUnits[found].milliseconds;
    if (number > kMax / unit || total > kMax - number * unit)
      return false;
    total += number * unit;
  }
  *milliseconds = total;
  return true;
}

}  // namespace plat
