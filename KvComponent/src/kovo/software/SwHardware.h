// The register work under FAN's software BIOS items: the processor's overclocking mailbox (MSR
// 0x150), moving the calling thread core by core, the per-core affinity masks and the processor
// tests that decide which software items apply. Every multi-step sequence either completes or
// stops at its first failure; nothing waits without bound.
#pragma once

#include <cstdint>
#include <vector>

#include "board/Acpitable.h"
#include "board/Isabusmutex.h"
#include "board/WinPipe.h"

class SwHardware {
 public:
  SwHardware(KvioDriverClient& driver, ISABUSMutex& mutex, SetThreadAffinityMaskEx& affinity)
      : driver_(driver), mutex_(mutex), affinity_(affinity) {}
  // FAN's: its I/O driver, ISA-bus mutex and affinity bridge.
  static SwHardware& Default();

  KvioDriverClient& driver() { return driver_; }
  ISABUSMutex& mutex() { return mutex_; }
  // How long a guarded sequence waits for the ISA-bus mutex before it fails untouched.
  DWORD lockTimeoutMs() const { return lockTimeoutMs_; }
  void set_lock_timeout_ms(DWORD timeoutMs) { lockTimeoutMs_ = timeoutMs; }
  uint32_t mailboxPolls() const { return mailboxPolls_; }
  void set_mailbox_polls(uint32_t polls) { mailboxPolls_ = polls; }

  // Runs one mailbox command on the processor the thread is on: false when the write fails or
  // the busy bit stays set for mailboxPolls() reads of 1 ms each (kMailboxPolls unless set).
  bool Mailbox(uint32_t command, uint32_t parameter, uint32_t data, uint32_t* reply);
  bool ReadMsr(uint32_t index, uint64_t* value);
  bool WriteMsr(uint32_t index, uint64_t value);

  // Moves the thread to the processors of mask (through the bridge past the 16th) and waits the
  // 1 ms the processor needs; false when the move failed.
  bool MoveTo(uint64_t mask);
  // After a per-core sequence: all of the first 32 processors again.
  void ResetAffinity(uint32_t coreCount);

  // One mask per physical core, in core order; empty when the topology cannot be read.
  const std::vector<uint64_t>& CoreMasks();
  // Cores per package from CPUID leaf 0xB; 0 when it cannot be read.
  uint32_t CoresPerPackage();
  uint32_t LogicalProcessors();

  static constexpr uint32_t kMailboxPolls = 1000;

 private:
  std::vector<uint64_t> ComputeCoreMasks();
  KvioDriverClient& driver_;
  ISABUSMutex& mutex_;
  SetThreadAffinityMaskEx& affinity_;
  DWORD lockTimeoutMs_ = ISABUSMutex::kLockTimeoutMs;
  uint32_t mailboxPolls_ = kMailboxPolls;
  bool masksKnown_ = false;
  std::vector<uint64_t> masks_;
};

// The processor tests, computed once per process (they load the I/O driver first).
bool IsTurboBoostMax3Cpu();
bool IsAm4Chipset();
bool IsAm4Above32Threads();
// The same, computed now over the given hardware.
bool ComputeTurboBoostMax3Cpu(SwHardware& hardware);
bool ComputeAm4Chipset(SwHardware& hardware);
bool ComputeAm4Above32Threads(SwHardware& hardware);
