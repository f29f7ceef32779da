// The one place where the host moves the machine clock, so that a replay covers hours of input
// in the time it takes to deliver it.
#pragma once

#include <cstdint>

namespace zhfhost {

void MoveMachineClock(uint64_t milliseconds);

}  // namespace zhfhost
