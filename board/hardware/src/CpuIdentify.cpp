/*
 * Detects the processor vendor and, for Intel, its model class through the CPUID instruction. The
 * CPUIdentify constructor does the work: leaf 0 gives the vendor, and leaf 1, read for Intel
 * alone, gives the signature looked up in intelTable. Instance builds one such object on first
 * use, and the free functions each keep their answer in a function-local static, so later calls
 * run no CPUID.
 */
#include "board/CpuIdentify.h"

#include "win32.h"

namespace kvio {

bool Cpuid(uint32_t leaf, CpuidResult* out) {
  return Cpuid(leaf, 0, out);
}

bool Cpuid(uint32_t leaf, uint32_t subleaf, CpuidResult* out) {
  if (out == nullptr)
    return false;
  int registers[4] = {0, 0, 0, 0};
  __cpuidex(registers, static_cast<int>(leaf), static_cast<int>(subleaf));
  out->EAX = static_cast<uint32_t>(registers[0]);
  out->EBX = static_cast<uint32_t>(registers[1]);
  out->ECX = static_cast<uint32_t>(registers[2]);
  out->EDX = static_cast<uint32_t>(registers[3]);
  return true;
}

CPUIdentifySet::CPUIdentify::CPUIdentify()
    : intelTable{{0x206D, INTEL_CPU_CLASS_0}, {0x306E, INTEL_CPU_CLASS_1},
                 {0x306C, INTEL_CPU_CLASS_2}, {0x306F, INTEL_CPU_CLASS_3},
                 {0x306D, INTEL_CPU_CLASS_4}, {0x406F, INTEL_CPU_CLASS_5},
                 {0x506E, INTEL_CPU_CLASS_6}, {0x5065, INTEL_CPU_CLASS_7},
                 {0x906E, INTEL_CPU_CLASS_8}, {0xA065, INTEL_CPU_CLASS_9}} {
  CpuidResult vendor;
  Cpuid(0, &vendor);
  // Each register holds four letters with the first in the lowest byte, so 47 65 6E 75 reads as
  // 0x756E6547.
  constexpr uint32_t kGenu = 0x756E6547;  // "Genu"
  constexpr uint32_t kIneI = 0x49656E69;  // "ineI"
  isIntel = vendor.EBX == kGenu && vendor.EDX == kIneI;
  isAmd = !isIntel;
  if (isIntel) {
    CpuidResult features;
    Cpuid(1, &features);
    // Drops the four stepping bits, so every stepping of a model shares one table key: 0x50654
    // becomes 0x5065, INTEL_CPU_CLASS_7.
    signature = features.EAX >> 4;
    auto found = intelTable.find(signature);
    intelClass = found == intelTable.end() ? INTEL_CPU_CLASS_OTHER : found->second;
  }
}

const CPUIdentifySet::CPUIdentify& CPUIdentifySet::Instance() {
  // Never deleted, so the reference stays valid even during static destruction.
  static const auto* instance = new CPUIdentify();
  return *instance;
}

bool IsIntel() {
  static const bool value = CPUIdentifySet::Instance().isIntel != 0;
  return value;
}

bool IsAmd() {
  static const bool value = CPUIdentifySet::Instance().isAmd != 0;
  return value;
}

bool IsIntelClass5() {
  static const bool value = IsIntel() && CPUIdentifySet::Instance().intelClass == INTEL_CPU_CLASS_5;
  return value;
}

bool IsIntelClass7() {
  static const bool value = IsIntel() && CPUIdentifySet::Instance().intelClass == INTEL_CPU_CLASS_7;
  return value;
}

uint32_t CpuSignature() {
  static const uint32_t value = CPUIdentifySet::Instance().signature;
  return value;
}

}  // namespace kvio
