// The processor's maker, decided once while the library loads: Intel for the vendor text
// "GenuineIntel", AMD for any other, so exactly one of the two holds.
#pragma once

#include <cstdint>

namespace kvio {

bool IsIntel();
bool IsAMD();

// EAX of CPUID leaf 0x80000001, the processor signature that the unlock list holds.
uint32_t ExtendedSignature();

}  // namespace kvio
