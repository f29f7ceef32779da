// The processor facts that FAN's register sequences depend on: the vendor and, for Intel
// processors, a class number looked up from the processor signature (CPUID leaf 1 EAX without the
// stepping).
#pragma once

#include <cstdint>
#include <map>

namespace kvio {

struct CpuidResult {
  uint32_t EAX = 0;
  uint32_t EBX = 0;
  uint32_t ECX = 0;
  uint32_t EDX = 0;
};

// False only for a null output.
bool Cpuid(uint32_t leaf, CpuidResult* out);
bool Cpuid(uint32_t leaf, uint32_t subleaf, CpuidResult* out);

enum INTEL_CPU_IDENTIFY : int32_t {
  INTEL_CPU_CLASS_0 = 0,
  INTEL_CPU_CLASS_1,
  INTEL_CPU_CLASS_2,
  INTEL_CPU_CLASS_3,
  INTEL_CPU_CLASS_4,
  INTEL_CPU_CLASS_5,
  INTEL_CPU_CLASS_6,
  INTEL_CPU_CLASS_7,
  INTEL_CPU_CLASS_8,
  INTEL_CPU_CLASS_9,
  INTEL_CPU_CLASS_OTHER = 10,
};

class CPUIdentifySet {
 public:
  // The facts of the processor, computed from CPUID when constructed.
  struct CPUIdentify {
    CPUIdentify();
    uint8_t isIntel = 0;
    uint8_t isAmd = 0;
    int32_t intelClass = INTEL_CPU_CLASS_OTHER;
    uint32_t signature = 0;  // leaf 1 EAX >> 4 when Intel, else 0
    std::map<uint32_t, INTEL_CPU_IDENTIFY> intelTable;
  };
  // FAN's one instance, built on first use and kept for the process.
  static const CPUIdentify& Instance();
};

// Cached accessors over the process's instance.
bool IsIntel();
bool IsAmd();
bool IsIntelClass5();
bool IsIntelClass7();
uint32_t CpuSignature();

}  // namespace kvio
