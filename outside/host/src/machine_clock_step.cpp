#include "machine_clock_step.h"

namespace zhfhost {

// The records then follow each other as fast as they are handled, on the machine's own time.
void MoveMachineClock(uint64_t) {}

}  // namespace zhfhost
