/*
 * Replaces the BIOS core ratio and core voltage items on certain processors with items that read
 * and write the processor itself. The creation hooks wrap a new BIOS item in a software one, which
 * Initialise gives a range of its own; if that fails, the BIOS item goes back to the caller. Value
 * calls then arrive through SoftwareBiosItems, which passes ratio writes to the stored item.
 * Setting a ratio takes two stages: with one core selected the value is just remembered, and a
 * later apply with kAllCores selected writes the remembered table to the cores. Per-core access
 * moves the thread, and AffinityReset undoes the move.
 */
#include "SwBiosItems.h"

#include <cmath>
#include <cstdio>

#include "BiosItemManager.h"
#include "VirtualItemBuilder.h"
#include "board/CpuIdentify.h"

namespace {

constexpr uint32_t kPStateControl = 0xC0010062;
constexpr uint32_t kPStateDefinition0 = 0xC0010064;
constexpr uint32_t kHardwareConfiguration = 0xC0010015;

// Resets the thread's affinity when a per-core sequence ends, however it ends.
class AffinityReset {
 public:
  AffinityReset(SwHardware& hardware, uint32_t coreCount)
      : hardware_(hardware), cores_(coreCount) {}
  ~AffinityReset() { hardware_.ResetAffinity(cores_); }
  // A copy would reset the affinity a second time from its own destructor, so copying is barred.
  AffinityReset(const AffinityReset&) = delete;
  AffinityReset& operator=(const AffinityReset&) = delete;

 private:
  SwHardware& hardware_;
  uint32_t cores_;
};

// The cast cuts towards zero, so the half is added away from zero first: -51.2 becomes -51.7 and
// then -51, and 2.5 becomes 3.
int RoundHalfAwayFromZero(double value) {
  return static_cast<int>(value < 0 ? value - 0.5 : value + 0.5);
}

}  // namespace

// --- SwBiosNumberItem ---------------------------------------------------------------------------

int SwBiosNumberItem<wchar_t>::SetValue(int value, int flag) {
  // Bit 1 wins over bit 0: flag 3 applies the value but does not save it.
  if (flag & 2)
    return ApplyValue(value);
  if (flag & 1)
    return SaveToBios(value);
  return 0;
}

// The null check here lets the ReadCurrentValue overrides write through the pointer without
// testing it.
bool SwBiosNumberItem<wchar_t>::GetValue(int* value) {
  return value != nullptr && ReadCurrentValue(value);
}

bool SwBiosNumberItem<wchar_t>::BiosStep(double* step) {
  if (m_bios->GetEntryCount() < 2)
    return false;
  // A NaN passes the test against zero, because NaN != 0 is true, so isfinite is needed as well.
  // On failure *step is left as it was.
  double difference = m_bios->IndexToValue(1) - m_bios->IndexToValue(0);
  if (!(difference != 0) || !std::isfinite(difference))
    return false;
  *step = difference;
  return true;
}

// GetNumberConfig has no error result of its own; it reports failure by clearing m_configured,
// which is why the flag is set just before the call and tested just after. Init runs only if the
// record fitted the buffer and was written.
bool SwBiosNumberItem<wchar_t>::Initialise() {
  m_configured = true;
  BiosNumberItemConfig config = GetNumberConfig();
  if (!m_configured || config.count == 0)
    return false;
  VirtualItemBuilder<wchar_t> builder;
  builder.SetNumberConfig(config.id, config.minimum, config.step, config.count, config.flag,
                          config.defaultValue);
  builder.SetName(config.name.c_str());
  uint8_t record[1024];
  uint32_t size = 0;
  return builder.WriteNumber(record, sizeof(record), &size) && Init(record, size);
}

// --- SwTurboBoostThreeRatioItem -----------------------------------------------------------------

SwBiosNumberItem<wchar_t>::BiosNumberItemConfig
SwTurboBoostThreeRatioItem<wchar_t>::GetNumberConfig() {
  SwHardware& hardware = m_owner.hardware();
  BiosNumberItemConfig config;
  config.id = m_bios->GetId();
  config.name = m_bios->GetName();
  m_coreCount = m_owner.IntelCoreCount();
  const std::vector<uint64_t>& masks = hardware.CoreMasks();
  // A core that cannot be reached or does not answer keeps ratio 0 in the table. Indexing masks by
  // core stays in bounds because IntelCoreCount is limited to the size of the mask table.
  m_ratios.assign(m_coreCount, 0);
  for (uint32_t core = 0; core < m_coreCount; ++core) {
    AffinityReset reset(hardware, m_coreCount);
    uint32_t reply = 0;
    if (hardware.MoveTo(masks[core]) && hardware.Mailbox(0x1C, 2 * core, 0, &reply))
      m_ratios[core] = static_cast<uint8_t>(reply & 0xFF);
  }
  uint64_t efficiency = 0;
  double step = 0;
  // The step is cut to an integer and later used as an unsigned divisor, so a fraction such as
  // 0.5, which would become 0, and a negative step are both refused here.
  if (m_coreCount == 0 || !hardware.ReadMsr(0xCE, &efficiency) || !BiosStep(&step) ||
      static_cast<int>(step) <= 0) {
    m_configured = false;
    return config;
  }
  uint32_t minimum = efficiency >> 40 & 0xFF;
  // The range ends at 80. A minimum of 81 would give a count of 0, and a larger one would wrap the
  // unsigned subtraction below to a huge count.
  if (minimum > 80) {
    m_configured = false;
    return config;
  }
  config.minimum = minimum;
  config.step = static_cast<uint32_t>(step);
  // With a step of 1 and a minimum of 8 this gives 73 entries, index 0 being ratio 8 and index 72
  // being ratio 80.
  config.count = 81 - minimum;
  // The default is the BIOS item's first value expressed as an index of this range: a first value
  // of 40 over a minimum of 8 with step 1 gives 32. A BIOS value below the minimum gives 0.
  double defaultIndex = (m_bios->IndexToValue(0) - minimum) / config.step;
  config.defaultValue = defaultIndex > 0 ? static_cast<uint32_t>(defaultIndex) : 0;
  return config;
}

bool SwTurboBoostThreeRatioItem<wchar_t>::ReadCurrentValue(int* value) {
  SwHardware& hardware = m_owner.hardware();
  IsaBusLock lock(hardware.mutex(), hardware.lockTimeoutMs());
  // The value is an index of this item's own range (from the processor's lowest ratio), the
  // same range that the item cache's ratio read and ApplyValue use.
  if (!lock.held() || GetEntryCount() < 2)
    return false;
  const double step = IndexToValue(1) - IndexToValue(0);
  if (!(step != 0))
    return false;
  const uint32_t selected = m_owner.selectedCore();
  uint32_t ratio = 0;
  // Command 0x1C names the core in its argument, as twice the core number, so this branch reads
  // without moving the thread. The other branch reads the ratio of the core it runs on and has to
  // move first.
  if (m_owner.PerCoreMailboxWorks()) {
    // With all cores selected there is no one core to read: core 0 answers for them.
    uint32_t core = selected == kAllCores ? 0 : selected;
    uint32_t reply = 0;
    if (core >= m_coreCount || !hardware.Mailbox(0x1C, 2 * core, 0, &reply))
      return false;
    ratio = reply & 0xFF;
  } else {
    if (selected != kAllCores && selected >= m_coreCount)
      return false;
    AffinityReset reset(hardware, m_coreCount);
    if (selected != kAllCores && !hardware.MoveTo(hardware.CoreMasks()[selected]))
      return false;
    uint32_t reply = 0;
    if (!hardware.Mailbox(0x10, 0, 0, &reply))
      return false;
    ratio = reply & 0xFF;
    // A ratio of 0 from the mailbox is taken as no answer, and the low byte of register 0x1AD is
    // used in its place. If that read fails too, the ratio stays 0 and the index is clamped to 0
    // below.
    uint64_t limits = 0;
    if (ratio == 0 && hardware.ReadMsr(0x1AD, &limits))
      ratio = limits & 0xFF;
  }
  // Adding 0.5 before the cast rounds to the nearest entry: ratio 45 in a range from 8 with step 1
  // gives 37.5 and so index 37.
  double index = (ratio - IndexToValue(0)) / step + 0.5;
  *value = index > 0 ? static_cast<int>(index) : 0;
  return true;
}

int SwTurboBoostThreeRatioItem<wchar_t>::ApplyValue(int value) {
  IsaBusLock lock(m_owner.hardware().mutex(), m_owner.hardware().lockTimeoutMs());
  if (!lock.held())
    return 0;  // the mailbox is never touched without the ISA-bus mutex
  // With one core selected, the index is turned into a ratio and kept in m_ratios; the processor
  // is not touched. With kAllCores selected, value is ignored and the table collected so far is
  // written. A caller therefore selects and sets the cores one by one, then selects 255 and
  // applies.
  const uint32_t selected = m_owner.selectedCore();
  if (selected != kAllCores) {
    if (selected >= m_ratios.size() || value < 0 || value >= GetEntryCount())
      return 0;
    m_ratios[selected] = static_cast<uint8_t>(IndexToValue(value));
    return 1;
  }
  return ApplyAllCores() ? 1 : 0;
}

// Writes m_ratios to the processor and stops at the first failure, leaving earlier writes in
// place. The caller must hold the ISA-bus lock, since this method uses the mailbox without taking
// it.
bool SwTurboBoostThreeRatioItem<wchar_t>::ApplyAllCores() {
  SwHardware& hardware = m_owner.hardware();
  const std::vector<uint64_t>& masks = hardware.CoreMasks();
  if (m_ratios.empty() || masks.size() < m_ratios.size())
    return false;
  uint8_t highest = 0;
  for (uint8_t ratio : m_ratios)
    highest = std::max(highest, ratio);
  const bool perCore = m_owner.PerCoreMailboxWorks();  // known before anything is written
  uint32_t mode = 0;
  // Bit 3 of the mode word is the per-core switch that SwBiosCompositedItem also reads and sets.
  // It is turned on before the ratios are written, and the other mode bits are kept.
  if (!hardware.Mailbox(0x14, 0, 0, &mode) || !hardware.Mailbox(0x15, 0, mode | 0x8, nullptr))
    return false;
  AffinityReset reset(hardware, m_coreCount);
  // Runs on each core in turn and replaces the low byte of its 0x10 word, either with the core's
  // own ratio or with the highest of the table. The upper 24 bits are written back unchanged
  // because they carry the voltage fields that SetItemBuffer edits.
  auto setDomainRatios = [&](bool ownRatio) {
    for (uint32_t core = 0; core < m_ratios.size(); ++core) {
      uint32_t word = 0;
      if (!hardware.MoveTo(masks[core]) || !hardware.Mailbox(0x10, 0, 0, &word))
        return false;
      word = (word & ~0xFFu) | (ownRatio ? m_ratios[core] : highest);
      if (!hardware.Mailbox(0x11, 0, word, nullptr))
        return false;
    }
    return true;
  };
  // If the per-core command works, it carries the individual ratios, and the domain words and
  // limit registers are raised to the highest ratio. Otherwise the domain words must carry each
  // core's own ratio, and the limit registers are written before them.
  if (perCore) {
    for (uint32_t core = 0; core < m_ratios.size(); ++core)
      if (!hardware.MoveTo(masks[core]) ||
          !hardware.Mailbox(0x1D, 2 * core, m_ratios[core], nullptr))
        return false;
    if (!setDomainRatios(false) || !WriteTurboRatioLimits(highest))
      return false;
  } else if (!WriteTurboRatioLimits(highest) || !setDomainRatios(true)) {
    return false;
  }
  uint64_t hwp = 0;
  // When bit 0 of 0x770 is set, bits 15-8 of 0x774 are set to ones on each core and the rest of
  // that register is kept. If 0x770 cannot be read, the step is skipped and the apply still
  // succeeds.
  if (hardware.ReadMsr(0x770, &hwp) && (hwp & 1)) {
    for (uint32_t core = 0; core < m_ratios.size(); ++core) {
      uint64_t request = 0;
      if (!hardware.MoveTo(masks[core]) || !hardware.ReadMsr(0x774, &request) ||
          !hardware.WriteMsr(0x774, request | 0xFF00))
        return false;
    }
  }
  return true;
}

bool SwTurboBoostThreeRatioItem<wchar_t>::WriteTurboRatioLimits(uint8_t highest) {
  SwHardware& hardware = m_owner.hardware();
  const uint32_t cores = static_cast<uint32_t>(m_ratios.size());
  if (kvio::CPUIdentifySet::Instance().intelClass != kvio::INTEL_CPU_CLASS_5) {
    // The multiplication copies the ratio into all eight bytes: 0x2D gives 0x2D2D2D2D2D2D2D2D. One
    // byte times 0x01 cannot carry into the next.
    return hardware.WriteMsr(0x1AD, 0x0101010101010101ull * highest);
  }
  // Each register takes one byte per core, eight cores to a register, with at most three
  // registers. Ten cores fill 0x1AD and the two low bytes of 0x1AE; exactly eight cores also write
  // 0x1AE, as zero.
  uint32_t registers = std::min<uint32_t>(cores / 8 + 1, 3);
  for (uint32_t j = 0; j < registers; ++j) {
    uint64_t value = 0;
    for (uint32_t byte = 0; byte < 8 && 8 * j + byte < cores; ++byte)
      value |= static_cast<uint64_t>(highest) << (8 * byte);
    if (!hardware.WriteMsr(0x1AD + j, value))
      return false;
  }
  // Bit 63 is added by reading the register and writing it back, so its other bits survive. This
  // has to follow the loop above, which writes whole registers: with 16 cores it writes 0x1AF as
  // zero, and would clear the bit if it ran later.
  auto setBit63 = [&hardware](uint32_t index) {
    uint64_t value = 0;
    return hardware.ReadMsr(index, &value) && hardware.WriteMsr(index, value | 1ull << 63);
  };
  if (cores <= 4)
    return setBit63(0x1AE);
  if (cores <= 8)
    return setBit63(0x1AF);
  return setBit63(0x1AF) && setBit63(0x1AC);
}

int SwTurboBoostThreeRatioItem<wchar_t>::SaveToBios(int value) {
  if (value < 0 || value >= GetEntryCount())
    return 0;
  // The index belongs to this item's range, which starts at the processor's lowest ratio, while
  // the BIOS item starts at its own first value. With starts of 8 and 40 and a step of 1, index 37
  // is ratio 45 and is stored as 5.
  int stored = static_cast<int>(IndexToValue(value) - m_bios->IndexToValue(0));
  return AcpiSetValue(GetId(), stored, 1) & 1;
}

// --- SwAM4Above32TheradsRatioItem ---------------------------------------------------------------

SwBiosNumberItem<wchar_t>::BiosNumberItemConfig
SwAM4Above32TheradsRatioItem<wchar_t>::GetNumberConfig() {
  SwHardware& hardware = m_owner.hardware();
  BiosNumberItemConfig config;
  config.id = m_bios->GetId();
  config.name = m_bios->GetName();
  uint32_t threadsPerCore = m_owner.AmdThreadsPerCore();
  kvio::CpuidResult size;
  kvio::Cpuid(0x80000008, &size);
  // The low byte of ECX holds the thread count less one: 63 with two threads per core gives 32
  // cores. AmdThreadsPerCore returns at least 1, so the division is defined.
  m_coreCount = ((size.ECX & 0xFF) + 1) / threadsPerCore;
  uint32_t p2 = 0, p0 = 0, did = 0;
  // PStateFrequency refuses a zero DID, so on reaching the last test did is not 0. A DID above 200
  // would make the step 0, and the step is a divisor below.
  if (m_coreCount == 0 || !m_owner.CachedP2Frequency(&p2) ||
      !m_owner.PStateFrequency(0, &p0, &did) || 200 / did == 0) {
    m_configured = false;
    return config;
  }
  const uint32_t step = 200 / did;
  m_values.assign(m_coreCount, 0);
  {
    AffinityReset reset(hardware, m_coreCount);
    // The affinity mask has 64 bits and a shift by 64 or more is undefined, so the loop ends
    // there; with two threads per core it covers cores 0 to 31. Cores beyond that, cores that
    // cannot be read and cores not above P-state 2 keep value 0.
    for (uint32_t core = 0; core < m_coreCount && core * threadsPerCore < 64; ++core) {
      uint32_t frequency = 0, coreDid = 0;
      if (hardware.MoveTo(1ull << (core * threadsPerCore)) &&
          m_owner.PStateFrequency(0, &frequency, &coreDid) && frequency > p2)
        m_values[core] = (frequency - p2) / step;
    }
  }
  config.minimum = p2 | 0xFE000000u;
  config.step = step;
  config.count = static_cast<uint32_t>(std::max(m_bios->GetEntryCount(), 0));
  SwHardware& io = hardware;
  // Port 0x70 selects a CMOS byte and port 0x71 reads it, so each select must come directly before
  // its read.
  io.driver().OutPortB(0x70, 0x65);
  uint32_t divisor = static_cast<uint32_t>(io.driver().InPortB(0x71)) & 0xFF;
  io.driver().OutPortB(0x70, 0x66);
  uint32_t multiplier = static_cast<uint32_t>(io.driver().InPortB(0x71)) & 0xFF;
  // The same formula as PStateFrequency: multiplier 152 and divisor 8 give 3800 MHz. With P-state
  // 2 at 2200 MHz and a step of 25, the default index is 64. A zero divisor gives default 0.
  uint32_t cmosDefault = divisor == 0 ? 0 : multiplier * 200 / divisor;
  config.defaultValue = cmosDefault > p2 ? (cmosDefault - p2) / step : 0;
  return config;
}

// Shares CurrentRatioIndex with SoftwareBiosItems::GetValue, so asking the item and asking by id
// give the same index.
bool SwAM4Above32TheradsRatioItem<wchar_t>::ReadCurrentValue(int* value) {
  return m_owner.CurrentRatioIndex(value);
}

int SwAM4Above32TheradsRatioItem<wchar_t>::ApplyValue(int value) {
  const uint32_t selected = m_owner.selectedCore();
  if (value < 0)
    return 0;
  // As with the Intel item, a single selected core has its index remembered in m_values and
  // nothing is written. The loop below runs for kAllCores and takes its values from that table,
  // not from the argument.
  if (selected != kAllCores) {
    if (selected >= m_values.size())
      return 0;
    m_values[selected] = static_cast<uint32_t>(value);
    return 1;
  }
  SwHardware& hardware = m_owner.hardware();
  uint32_t threadsPerCore = m_owner.AmdThreadsPerCore();
  uint32_t p2 = 0, p0 = 0, did0 = 0;
  if (!m_owner.CachedP2Frequency(&p2) || !m_owner.PStateFrequency(0, &p0, &did0))
    return 0;
  const uint32_t step = 200 / did0;
  AffinityReset reset(hardware, m_coreCount);
  for (uint32_t core = 0; core < m_values.size() && core * threadsPerCore < 64; ++core) {
    if (!hardware.MoveTo(1ull << (core * threadsPerCore)))
      return 0;
    uint32_t frequency = m_values[core] * step + p2;
    uint64_t p0Definition = 0;
    // The core is sent to P-state 2 before the definitions of P-states 0 and 1 are changed, and
    // goes back to 0 at the end of the loop body.
    if (!hardware.WriteMsr(kPStateControl, 2) ||
        !hardware.ReadMsr(kPStateDefinition0, &p0Definition))
      return 0;
    uint32_t did = p0Definition >> 8 & 0x3F;
    // Turns the frequency back into a FID for the DID already in use: index 64 with step 25 over
    // 2200 MHz is 3800 MHz, and 3800 * 8 / 200 is 152. If P-state 0 already has that FID, the
    // definitions are left alone.
    uint32_t fid = frequency * did / 200;
    if ((p0Definition & 0xFF) != fid) {
      // Both definitions receive the same FID and DID in their low 14 bits, FID in bits 7-0 and
      // DID in bits 13-8. The remaining bits of each are kept.
      for (uint32_t n = 0; n < 2; ++n) {
        uint64_t definition = 0;
        if (!hardware.ReadMsr(kPStateDefinition0 + n, &definition) ||
            !hardware.WriteMsr(kPStateDefinition0 + n,
                               (definition & ~0x3FFFull) | (fid & 0xFF) | did << 8))
          return 0;
      }
      uint64_t configuration = 0;
      if (hardware.ReadMsr(kHardwareConfiguration, &configuration) &&
          !(configuration & (1ull << 25)))
        hardware.WriteMsr(kHardwareConfiguration, configuration | 1ull << 25);
    }
    if (!hardware.WriteMsr(kPStateControl, 0))
      return 0;
  }
  return 1;
}

int SwAM4Above32TheradsRatioItem<wchar_t>::SaveToBios(int value) {
  return AcpiSetValue(GetId(), value, 1) & 1;
}

// --- SwBiosCompositedItem -----------------------------------------------------------------------

SwBiosNumberItem<wchar_t>::BiosNumberItemConfig SwBiosCompositedItem::GetNumberConfig() {
  BiosNumberItemConfig config;
  config.id = m_bios->GetId();
  config.name = m_bios->GetName();
  double step = 0;
  uint32_t mode = 0;
  if (!BiosStep(&step) || !m_owner.hardware().Mailbox(0x14, 0, 0, &mode)) {
    m_configured = false;
    return config;
  }
  // Remembers the switch as the processor has it now, because the buffer methods use m_perCore to
  // decide whether their core argument matters.
  m_perCore = (mode & 0x8) != 0;
  config.minimum = static_cast<uint32_t>(static_cast<int>(m_bios->IndexToValue(0)));
  config.step = static_cast<uint32_t>(static_cast<int>(step));
  config.count = static_cast<uint32_t>(m_bios->GetEntryCount());
  return config;
}

bool SwBiosCompositedItem::ReadCurrentValue(int* value) {
  uint32_t mode = 0;
  if (!m_owner.hardware().Mailbox(0x14, 0, 0, &mode))
    return false;
  *value = (mode & 0x8) ? 1 : 255;
  return true;
}

// The item takes 1 for per-core mode and 255 for one setting on all cores, the same two values
// ReadCurrentValue returns. The mode word is read and rewritten under the lock so that its other
// bits are kept, and m_perCore changes only once the write has succeeded.
int SwBiosCompositedItem::ApplyValue(int value) {
  if (value != 1 && value != 255)
    return 0;
  SwHardware& hardware = m_owner.hardware();
  IsaBusLock lock(hardware.mutex(), hardware.lockTimeoutMs());
  uint32_t mode = 0;
  if (!lock.held() || !hardware.Mailbox(0x14, 0, 0, &mode))
    return 0;
  mode = value == 1 ? mode | 0x8 : mode & ~0x8u;
  if (!hardware.Mailbox(0x15, 0, mode, nullptr))
    return 0;
  m_perCore = value == 1;
  return 1;
}

// The mode is not saved to the BIOS, so a save request reports 0.
int SwBiosCompositedItem::SaveToBios(int) {
  return 0;
}

bool SwBiosCompositedItem::GetItemBuffer(uint32_t core, void* buffer, uint32_t* size) {
  constexpr uint32_t kBytes = kBufferWords * 4;
  if (size == nullptr)
    return false;
  // A caller can ask for the size first: a null or short buffer fails but sets *size to 120, the
  // 30 words of 4 bytes.
  if (buffer == nullptr || *size < kBytes) {
    *size = kBytes;
    return false;
  }
  SwHardware& hardware = m_owner.hardware();
  const uint32_t cores = m_owner.IntelCoreCount();
  uint32_t word = 0;
  {
    AffinityReset reset(hardware, cores);
    // Cores are numbered from 1 here, so core 1 uses mask 0. Outside per-core mode the number is
    // not checked and the word is read from wherever the thread runs.
    if (m_perCore && (core < 1 || core > cores || !hardware.MoveTo(hardware.CoreMasks()[core - 1])))
      return false;
    if (!hardware.Mailbox(0x10, 0, 0, &word))
      return false;
  }
  // The shift of a signed value carries the sign down. A field of -51 is -49.8 mV, which rounds to
  // -50 and is reported as 949.
  int32_t offsetField = static_cast<int32_t>(word) >> 21;  // bits 31-21, signed
  // The layout is a leading 0, four groups of seven words and a closing -1. Each group starts with
  // its number, 0 to 3, and its current value: offset, voltage, mode and core. SetItemBuffer
  // expects plain number and value pairs instead, so this buffer cannot be handed back to it as it
  // is.
  int32_t words[kBufferWords] = {0,
                                 0,
                                 RoundHalfAwayFromZero(offsetField * 1000.0 / 1024) + 999,
                                 0x08000000,
                                 0,
                                 0xFFFC19,
                                 1,
                                 1999,
                                 1,
                                 static_cast<int32_t>((word >> 8 & 0xFFF) * 1000.0 / 1024 + 0.5),
                                 0x08000000,
                                 1000,
                                 0,
                                 1,
                                 1921,
                                 2,
                                 static_cast<int32_t>(word >> 20 & 1),
                                 0x08000000,
                                 0,
                                 0,
                                 1,
                                 2,
                                 3,
                                 static_cast<int32_t>(core),
                                 0x08000000,
                                 0,
                                 0,
                                 1,
                                 static_cast<int32_t>(cores + 1),
                                 -1};
  auto* out = static_cast<int32_t*>(buffer);
  for (uint32_t i = 0; i < kBufferWords; ++i) {
    out[i] = words[i];
    char text[16];
    std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(words[i]));
    OutputDebugStringA(text);
  }
  *size = kBytes;
  return true;
}

// Edits a copy of the voltage word and writes it once at the end, so a value refused halfway
// through the list leaves the processor unchanged.
bool SwBiosCompositedItem::SetItemBuffer(uint32_t core, void* buffer, uint32_t* size) {
  if (buffer == nullptr || size == nullptr)
    return false;
  SwHardware& hardware = m_owner.hardware();
  const uint32_t cores = m_owner.IntelCoreCount();
  AffinityReset reset(hardware, cores);
  if (m_perCore && (core < 1 || core > cores || !hardware.MoveTo(hardware.CoreMasks()[core - 1])))
    return false;
  uint32_t word = 0;
  if (!hardware.Mailbox(0x10, 0, 0, &word))
    return false;
  uint32_t updated = word;
  const auto* pairs = static_cast<const int32_t*>(buffer);
  const uint32_t count = *size / 4;
  // The list ends at a key of -1 or when less than a whole pair is left. Keys other than 0, 1 and
  // 2 are skipped.
  for (uint32_t i = 0; i + 1 < count && pairs[i] != -1; i += 2) {
    int32_t value = pairs[i + 1];
    switch (pairs[i]) {
      case 0: {  // the voltage offset in mV, stored as offset + 999
        // 949 means -50 mV, which encodes to -51 and is stored as 0x7CD in bits 31-21. The bounds
        // are those of a signed 11-bit field.
        int encoded = RoundHalfAwayFromZero((value - 999) * 1.024);
        if (encoded < -1024 || encoded > 1023)
          return false;
        updated = (updated & 0x001FFFFFu) | (static_cast<uint32_t>(encoded) & 0x7FF) << 21;
        break;
      }
      case 1: {  // the voltage in mV
        // The field has 12 bits in units of 1/1024 V: 1200 mV encodes to 1229, and 3999 mV is the
        // highest value that fits.
        int encoded = static_cast<int>(value * 1.024 + 0.5);
        if (value < 0 || encoded > 0xFFF)
          return false;
        updated = (updated & ~0x000FFF00u) | static_cast<uint32_t>(encoded) << 8;
        break;
      }
      case 2:  // the voltage mode
        updated = (updated & ~(1u << 20)) | (static_cast<uint32_t>(value) & 1) << 20;
        break;
      default:
        break;
    }
  }
  return hardware.Mailbox(0x11, 0, updated, nullptr);
}

// --- SoftwareBiosItems --------------------------------------------------------------------------

SoftwareBiosItems& SoftwareBiosItems::InstallForFan() {
  // The static is initialised once even if several threads call together. The object is never
  // deleted here, so the installed hooks do not outlive it.
  static auto* items = [] {
    auto* created = new SoftwareBiosItems(SwHardware::Default());
    created->Install();
    return created;
  }();
  return *items;
}

// Both hooks receive this object's address and the destructor does not clear them, so an installed
// instance needs Uninstall before it is destroyed.
void SoftwareBiosItems::Install() {
  SetBiosValueDispatch(this);
  SetBiosItemCreationHooks(this);
}

void SoftwareBiosItems::Uninstall() {
  SetBiosValueDispatch(nullptr);
  SetBiosItemCreationHooks(nullptr);
}

bool SoftwareBiosItems::TurboBoostMax3() {
  // The lock is recursive because OnNumberItemCreated calls this, and the items' GetNumberConfig,
  // while already holding it.
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_tb3)
    m_tb3 = ComputeTurboBoostMax3Cpu(m_hardware);
  return *m_tb3;
}

bool SoftwareBiosItems::Am4Above32Threads() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_am4)
    m_am4 = ComputeAm4Above32Threads(m_hardware);
  return *m_am4;
}

bool SoftwareBiosItems::PerCoreMailboxWorks() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_perCoreMailbox) {
    uint32_t reply = 0;
    // A failed mailbox call counts as no and is remembered like a real answer, so the choice
    // between the two ratio paths stays the same for the object's lifetime.
    m_perCoreMailbox = m_hardware.Mailbox(0x1C, 0, 0, &reply) && (reply & 0xFFFF) != 0;
  }
  return *m_perCoreMailbox;
}

uint32_t SoftwareBiosItems::IntelCoreCount() {
  return std::min<uint32_t>(m_hardware.CoresPerPackage(),
                            static_cast<uint32_t>(m_hardware.CoreMasks().size()));
}

uint32_t SoftwareBiosItems::AmdThreadsPerCore() {
  kvio::CpuidResult topology;
  kvio::Cpuid(0x8000001E, &topology);
  return (topology.EBX >> 8 & 0xFF) + 1;
}

// Reads the register of the core the thread is running on, so callers move the thread first when
// they need a particular core. FID 152 with DID 8 gives 3800 MHz. On failure neither output is
// written.
bool SoftwareBiosItems::PStateFrequency(uint32_t n, uint32_t* mhz, uint32_t* did) {
  uint64_t definition = 0;
  if (!m_hardware.ReadMsr(0xC0010064 + n, &definition))
    return false;
  uint32_t fid = definition & 0xFF;
  uint32_t divisor = definition >> 8 & 0x3F;
  if (divisor == 0)
    return false;
  *mhz = fid * 200 / divisor;
  *did = divisor;
  return true;
}

// P-state 2 is the base from which the AMD indexes count. Caching it is sound because ApplyValue
// rewrites only definitions 0 and 1. A failed read is not cached and is tried again on the next
// call.
bool SoftwareBiosItems::CachedP2Frequency(uint32_t* mhz) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!m_p2Frequency) {
    uint32_t frequency = 0, did = 0;
    if (!PStateFrequency(2, &frequency, &did))
      return false;
    m_p2Frequency = frequency;
  }
  *mhz = *m_p2Frequency;
  return true;
}

bool SoftwareBiosItems::CurrentRatioIndex(int* value) {
  if (value == nullptr)
    return false;
  const uint32_t selected = m_selectedCore;
  if (kvio::IsIntel()) {
    BiosItemW* ratioItem = BiosItemManager::GetInstance()->GetItem(kCoreRatioItemId);
    BiosItemW* selector = BiosItemManager::GetInstance()->GetItem(kCoreSelectorItemId);
    if (ratioItem == nullptr || selector == nullptr ||
        selected >= static_cast<uint32_t>(std::max(selector->GetEntryCount(), 0)) ||
        selected >= IntelCoreCount() || ratioItem->GetEntryCount() < 2)
      return false;
    double step = ratioItem->IndexToValue(1) - ratioItem->IndexToValue(0);
    if (!(step != 0))
      return false;
    AffinityReset reset(m_hardware, IntelCoreCount());
    uint32_t reply = 0;
    if (!m_hardware.MoveTo(m_hardware.CoreMasks()[selected]) ||
        !m_hardware.Mailbox(0x1C, 2 * selected, 0, &reply))
      return false;
    double index = ((reply & 0xFF) - ratioItem->IndexToValue(0)) / step;
    *value = index > 0 ? static_cast<int>(index) : 0;
    return true;
  }
  uint32_t threadsPerCore = AmdThreadsPerCore();
  uint32_t core = selected == kAllCores ? 0 : selected;
  uint32_t p2 = 0, p0 = 0, did = 0;
  // kAllCores is read from core 0, and the bound keeps the shift below within the 64-bit mask.
  if (core * threadsPerCore >= 64 || !CachedP2Frequency(&p2))
    return false;
  AffinityReset reset(m_hardware, 1);
  if (!m_hardware.MoveTo(1ull << (core * threadsPerCore)) || !PStateFrequency(0, &p0, &did) ||
      200 / did == 0)
    return false;
  // The signed casts matter: a P-state 0 below P-state 2 gives a negative index that is clamped to
  // 0, where unsigned arithmetic would wrap to a huge one. 3800 over 2200 MHz with DID 8 gives 64.
  int index = (static_cast<int>(p0) - static_cast<int>(p2)) / static_cast<int>(200 / did);
  *value = std::max(index, 0);
  return true;
}

SwBiosNumberItem<wchar_t>* SoftwareBiosItems::Stored(uint32_t id) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  auto found = m_items.find(id);
  return found == m_items.end() ? nullptr : found->second;
}

int SoftwareBiosItems::SetValue(uint32_t id, int value, int flag) {
  if ((id == kCoreRatioItemId || id == kCoreSelectorItemId) &&
      (TurboBoostMax3() || Am4Above32Threads())) {
    if (id == kCoreRatioItemId) {
      // The software item's own result: a failed apply is not reported as success.
      SwBiosNumberItem<wchar_t>* item = Stored(id);
      return item != nullptr ? item->SetValue(value, flag) : AcpiSetValue(id, value, flag);
    }
    // A negative value becomes a very large unsigned number and is refused by the range test,
    // unlike 255, which is let through as kAllCores.
    uint32_t core = static_cast<uint32_t>(value);
    uint32_t cores = TurboBoostMax3() ? IntelCoreCount() : 64;
    if (core != kAllCores && core >= cores)
      return 0;  // no such core: the selection stays as it is
    if (AcpiSetValue(id, value, flag) == 0)
      return 0;
    // The selection changes only after the BIOS has accepted it, so the two do not drift apart
    // when the call fails.
    m_selectedCore = core;
    return 1;
  }
  return AcpiSetValue(id, value, flag);
}

bool SoftwareBiosItems::GetValue(uint32_t id, int* value) {
  if (id == kCoreRatioItemId && (TurboBoostMax3() || Am4Above32Threads()))
    return CurrentRatioIndex(value);
  return AcpiGetValue(id, value);
}

BiosItemW* SoftwareBiosItems::OnNumberItemCreated(std::unique_ptr<BiosNumberItemW> item) {
  if (item == nullptr || item->GetId() != kCoreRatioItemId)
    return item.release();
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  std::unique_ptr<SwBiosNumberItem<wchar_t>> software;
  if (TurboBoostMax3()) {
    software = std::make_unique<SwTurboBoostThreeRatioItem<wchar_t>>(std::move(item), *this);
  } else if (Am4Above32Threads()) {
    // A second creation gets the item already stored, with the core values it has collected, and
    // the new BIOS item is destroyed with the parameter.
    if (SwBiosNumberItem<wchar_t>* stored = Stored(kCoreRatioItemId))
      return stored;
    software = std::make_unique<SwAM4Above32TheradsRatioItem<wchar_t>>(std::move(item), *this);
  } else {
    return item.release();
  }
  // A processor whose registers cannot configure the item keeps the BIOS item.
  if (!software->Initialise())
    return software->TakeBios().release();
  // The map holds plain pointers; ownership passes to the caller through release, so a stored item
  // must live as long as it can still be looked up here.
  m_items.emplace(kCoreRatioItemId, software.get());
  return software.release();
}

BiosItemW* SoftwareBiosItems::OnCompositeItemCreated(
    std::unique_ptr<BasicBiosCompositedItem<wchar_t>> item) {
  if (item == nullptr || item->GetId() != kCoreVoltageItemId || !TurboBoostMax3())
    return item.release();
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (SwBiosNumberItem<wchar_t>* stored = Stored(kCoreVoltageItemId))
    return stored;
  auto software = std::make_unique<SwBiosCompositedItem>(std::move(item), *this);
  if (!software->Initialise())
    return software->TakeBios().release();
  // SetValue and GetValue do not route this id to the stored item; the entry serves to return the
  // same item when it is created again.
  m_items.emplace(kCoreVoltageItemId, software.get());
  return software.release();
}
