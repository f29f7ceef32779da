// Whether this machine's processor can be overclocked: from its model-specific registers through
// the I/O driver, or from the list of unlocked AMD signatures in SpecAMDCPUConfig.xml beside this
// library.
#pragma once

#include <cstdint>
#include <vector>

namespace kvio {

bool IsUnlockCpuByMsr();
bool IsUnlockCpuByList();
// The list file beside this library.
void ReadUnlockCpuList(std::vector<uint32_t>& list);

}  // namespace kvio
