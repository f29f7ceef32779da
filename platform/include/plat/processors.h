// The logical processors of the simulated machine. Their number comes from the machine
// description ("cpu.logicalProcessors", else the host's count); each thread's affinity mask is
// kept under <root>/run/affinity/ so that another process (an affinity helper) can set it and the
// stand-ins can see on which processor a thread runs.
#pragma once

#include <cstdint>

#include "kovo/export.h"

namespace plat {

// At least 1, at most 64 (one processor group).
KOVO_EXPORT uint32_t MachineProcessorCount();
// The mask of every processor of the machine.
KOVO_EXPORT uint64_t MachineProcessorMask();
// The affinity mask of a thread of the host by its thread id; every processor until it is set.
KOVO_EXPORT uint64_t ThreadAffinityMask(uint32_t threadId);
// The processor the calling thread runs on: the lowest processor of its affinity mask.
KOVO_EXPORT uint32_t CurrentMachineProcessor();

}  // namespace plat
