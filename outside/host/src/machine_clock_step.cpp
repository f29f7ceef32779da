#include "machine_clock_step.h"

#include "plat/clock.h"

namespace zhfhost {

// Every process of the machine sees the records' times pass; the replay itself never waits.
void MoveMachineClock(uint64_t milliseconds) {
  plat::AdvanceMachineClock(milliseconds);
}

}  // namespace zhfhost
