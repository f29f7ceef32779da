/*
 * Register access goes through the I/O driver, and the mailbox and the core topology are built on
 * top of it. MSRs and the mailbox act on whichever processor the thread is running on, so per-core
 * work first calls MoveTo, then reads or writes, and finally calls ResetAffinity. CoreMasks
 * supplies the masks for such a loop and keeps its first result in the object. The processor tests
 * load the driver before they identify the processor, and their Is... forms keep the first answer
 * for the whole process.
 */
#include "SwHardware.h"

#include <map>

#include "board/CpuIdentify.h"

namespace {

constexpr uint32_t kMailboxMsr = 0x150;
constexpr uint64_t kMailboxBusy = 1ull << 63;

// Smallest bit count whose power of two reaches value: 10 gives 4, while 0 and 1 give 0. Stopping
// at 31 keeps the shift within 32 bits.
uint32_t CeilLog2(uint32_t value) {
  uint32_t bits = 0;
  while ((1u << bits) < value && bits < 31)
    ++bits;
  return bits;
}

// The zero test is needed because __builtin_ctzll is undefined for 0.
uint64_t LowestMaskBit(uint64_t mask) {
  return mask == 0 ? 0 : static_cast<uint64_t>(__builtin_ctzll(mask));
}

}  // namespace

SwHardware& SwHardware::Default() {
  static auto* hardware = new SwHardware(KvioDriver(), ISABUSMutex::GetInstance(),
                                         SetThreadAffinityMaskEx::GetInstance());
  return *hardware;
}

bool SwHardware::ReadMsr(uint32_t index, uint64_t* value) {
  DWORD data[2] = {0, 0};
  if (driver_.ReadMsr(index, data) == 0)
    return false;
  *value = static_cast<uint64_t>(data[1]) << 32 | data[0];
  return true;
}

bool SwHardware::WriteMsr(uint32_t index, uint64_t value) {
  return driver_.WriteMsr(index, static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)) != 0;
}

bool SwHardware::Mailbox(uint32_t command, uint32_t parameter, uint32_t data, uint32_t* reply) {
  // The top bit here is bit 63 of the MSR, the same bit the loop below waits to see cleared.
  // Command 0x1D with parameter 2 makes the high half 0x8000021D.
  uint32_t high = 0x80000000u | command | parameter << 8;
  if (!WriteMsr(kMailboxMsr, static_cast<uint64_t>(high) << 32 | data))
    return false;
  for (uint32_t poll = 0; poll < mailboxPolls_; ++poll) {
    Sleep(1);
    uint64_t value = 0;
    if (!ReadMsr(kMailboxMsr, &value))
      return false;
    if ((value & kMailboxBusy) == 0) {
      // The low half holds the answer; *reply is left untouched on every failure.
      if (reply != nullptr)
        *reply = static_cast<uint32_t>(value);
      return true;
    }
  }
  return false;
}

bool SwHardware::MoveTo(uint64_t mask) {
  if (mask == 0)
    return false;
  if (affinity_.SetAffinity(static_cast<int64_t>(LowestMaskBit(mask)), mask) == 0)
    return false;
  Sleep(1);
  return true;
}

void SwHardware::ResetAffinity(uint32_t coreCount) {
  // The first argument is a processor index, so a count of 0 must not become -1.
  affinity_.SetAffinity(coreCount == 0 ? 0 : static_cast<int64_t>(coreCount) - 1,
                        0x00000000FFFFFFFFull);
}

uint32_t SwHardware::LogicalProcessors() {
  SYSTEM_INFO info = {};
  BOOL wow64 = FALSE;
  if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64)
    GetNativeSystemInfo(&info);
  else
    GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

uint32_t SwHardware::CoresPerPackage() {
  kvio::CpuidResult basic, features, smt, core;
  kvio::Cpuid(0, &basic);
  kvio::Cpuid(1, &features);
  if ((features.EDX & (1u << 28)) == 0 || basic.EAX < 4)
    return 1;
  kvio::Cpuid(0xB, 0, &smt);
  kvio::Cpuid(0xB, 1, &core);
  uint32_t threads = smt.EBX & 0xFF;
  uint32_t logical = core.EBX & 0xFF;
  return threads == 0 ? 0 : logical / threads;
}

// An empty result is kept as well, so a failed topology read is not repeated. The first call may
// move the calling thread and then reset its affinity.
const std::vector<uint64_t>& SwHardware::CoreMasks() {
  if (!masksKnown_) {
    masks_ = ComputeCoreMasks();
    masksKnown_ = true;
  }
  return masks_;
}

std::vector<uint64_t> SwHardware::ComputeCoreMasks() {
  std::vector<uint64_t> masks;
  const uint32_t logical = std::min<uint32_t>(LogicalProcessors(), 64);
  // This class needs no thread moves: MSR 0x35 gives threads in bits 15-0 and cores in bits 31-16.
  // With 16 threads on 8 cores, perCore is 2 and the masks are bits 0, 2, 4 and so on.
  if (kvio::CPUIdentifySet::Instance().intelClass == kvio::INTEL_CPU_CLASS_7) {
    uint64_t counts = 0;
    if (!ReadMsr(0x35, &counts))
      return masks;
    uint32_t threads = counts & 0xFFFF;
    uint32_t cores = counts >> 16 & 0xFFFF;
    uint32_t perCore = cores == 0 ? 0 : std::max<uint32_t>(1, threads / cores);
    if (perCore == 0)
      return masks;
    for (uint32_t i = 0; i < logical / perCore && i * perCore < 64; ++i)
      masks.push_back(1ull << (i * perCore));
    return masks;
  }
  // From each logical processor's initial APIC id: the core id field above the thread bits.
  uint32_t coresPerPackage = CoresPerPackage();
  kvio::CpuidResult core;
  kvio::Cpuid(0xB, 1, &core);
  if (coresPerPackage == 0)
    return masks;
  // With 20 logical processors on 10 cores, this gives 2 threads, shift 1 and width 4, so APIC id
  // 0x13 belongs to core 9.
  uint32_t threadsPerCore = std::max<uint32_t>(1, (core.EBX & 0xFF) / coresPerPackage);
  uint32_t shift = CeilLog2(threadsPerCore);
  uint32_t width = CeilLog2(coresPerPackage);
  // The map sorts by core id, which puts the masks in core order whatever order the processors
  // were visited in.
  std::map<uint32_t, uint64_t> byCore;
  for (uint32_t i = 0; i < logical; ++i) {
    // CPUID leaf 1 reports the APIC id of the processor executing it, so one that cannot be
    // reached is skipped.
    if (!MoveTo(1ull << i))
      continue;
    kvio::CpuidResult features;
    kvio::Cpuid(1, &features);
    uint32_t apic = features.EBX >> 24;
    uint32_t id = (apic >> shift) & ((1u << width) - 1);
    byCore.emplace(id, 1ull << i);  // the first processor seen for a core gives its mask
  }
  ResetAffinity(static_cast<uint32_t>(byCore.size()));
  for (const auto& [id, mask] : byCore)
    masks.push_back(mask);
  return masks;
}

bool ComputeTurboBoostMax3Cpu(SwHardware& hardware) {
  hardware.driver().Load();
  static constexpr uint32_t kSignatures[] = {0x406F, 0x5065, 0};
  kvio::CPUIdentifySet::CPUIdentify processor;
  if (!processor.isIntel)
    return false;
  for (const uint32_t* signature = kSignatures; *signature != 0; ++signature)
    if (processor.signature == *signature)
      return true;
  return false;
}

bool ComputeAm4Chipset(SwHardware& hardware) {
  hardware.driver().Load();
  kvio::CPUIdentifySet::CPUIdentify processor;
  // The device id is the upper half of the dword at offset 0: 0x43B11022 gives 0x43B1. An Intel
  // processor is ruled out before any PCI read.
  return !processor.isIntel && (hardware.driver().ReadPciConfigDword(1, 0, 2, 0) >> 16) == 0x43B1;
}

bool ComputeAm4Above32Threads(SwHardware& hardware) {
  if (!ComputeAm4Chipset(hardware))
    return false;
  kvio::CpuidResult size;
  kvio::Cpuid(0x80000008, &size);
  // The low byte of ECX is the thread count minus one, so 31 means 32 threads, which already
  // passes.
  return (size.ECX & 0xFF) + 1 >= 32;
}

bool IsTurboBoostMax3Cpu() {
  static const bool value = ComputeTurboBoostMax3Cpu(SwHardware::Default());
  return value;
}

bool IsAm4Chipset() {
  static const bool value = ComputeAm4Chipset(SwHardware::Default());
  return value;
}

bool IsAm4Above32Threads() {
  static const bool value = ComputeAm4Above32Threads(SwHardware::Default());
  return value;
}
