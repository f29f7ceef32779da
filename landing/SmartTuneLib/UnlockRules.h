// The rules that decide from a processor's signature and registers, and from the unlock list
// file, whether it can be overclocked. They read nothing themselves but the list file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvio {

// The parts of a signature (EAX of CPUID leaf 0x80000001) that the checks tell processors by.
struct CpuSignature {
  uint32_t baseFamily;      // bits 8-11
  uint32_t extendedFamily;  // bits 20-27
  uint32_t extendedModel;   // bits 16-19
  uint32_t baseModel;       // bits 4-7
};
CpuSignature DecodeSignature(uint32_t eax);

// Which register test an AMD processor of this signature takes.
enum class AmdUnlockTest { kNone, kFamily17Or19, kFamily15 };
AmdUnlockTest AmdUnlockTestFor(uint32_t signature);
// The register each test reads.
uint32_t AmdUnlockRegister(AmdUnlockTest test);
inline constexpr uint32_t kIntelPlatformInfoMsr = 0x194;

// The tests on a register value (low word first).
bool IntelUnlocked(const uint32_t msr[2]);
bool AmdUnlocked(AmdUnlockTest test, const uint32_t msr[2]);

// The signatures of the list file at a Windows path: the "cpu_id" elements of "unclock_cpu"
// under the root, from the first up to the first node that is not an element; an element without
// text repeats the previous value. Empty when the file is missing or not valid.
void ReadUnlockCpuListFrom(const std::wstring& path, std::vector<uint32_t>& list);

}  // namespace kvio
