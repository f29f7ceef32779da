// FAN's software BIOS items. On some processors FAN does not leave the CPU core ratio item
// (0x03060013) and the composite voltage item (0x030D0012) to the BIOS: it reads the current
// value from the processor and applies new values core by core through model-specific registers.
// The item with id 0x030600F0 selects the core that the ratio items act on (255: all cores).
// SoftwareBiosItems plugs these into the BIOS item classes through their value dispatch and
// item-creation hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BiosHooks.h"
#include "BiosInterface.h"
#include "SwHardware.h"

inline constexpr uint32_t kCoreRatioItemId = 0x03060013;
inline constexpr uint32_t kCoreSelectorItemId = 0x030600F0;
inline constexpr uint32_t kCoreVoltageItemId = 0x030D0012;
inline constexpr uint32_t kAllCores = 255;

class SoftwareBiosItems;

template <typename Ch>
class SwBiosNumberItem;

template <>
class SwBiosNumberItem<wchar_t> : public BasicBiosNumberItem<wchar_t> {
 public:
  struct BiosNumberItemConfig {
    uint32_t id = 0;
    std::wstring name;
    uint32_t minimum = 0;
    uint32_t step = 1;
    uint32_t count = 1;
    uint32_t flag = 0x08000000;
    uint32_t defaultValue = 0;
  };

  SwBiosNumberItem(std::unique_ptr<BasicBiosNumberItem<wchar_t>> bios, SoftwareBiosItems& owner)
      : m_bios(std::move(bios)), m_owner(owner) {}

  using BasicBiosNumberItem<wchar_t>::SetValue;
  // Flag bit 1: apply to the processor; else bit 0: save to the BIOS; else nothing.
  int SetValue(int value, int flag) override;
  bool GetValue(int* value) override;
  virtual BiosNumberItemConfig GetNumberConfig() = 0;
  virtual bool ReadCurrentValue(int* value) = 0;
  virtual int ApplyValue(int value) = 0;
  virtual int SaveToBios(int value) = 0;

  // Writes a description record from GetNumberConfig and reads it, so entries and conversions are
  // those of a number item; false when the configuration cannot be had.
  bool Initialise();
  BasicBiosNumberItem<wchar_t>& bios() { return *m_bios; }
  // Gives the wrapped BIOS item back, for a software item that could not be configured.
  std::unique_ptr<BasicBiosNumberItem<wchar_t>> TakeBios() { return std::move(m_bios); }

 protected:
  // BIOS IndexToValue(1) - IndexToValue(0); false when the BIOS item has no step.
  bool BiosStep(double* step);
  std::unique_ptr<BasicBiosNumberItem<wchar_t>> m_bios;
  SoftwareBiosItems& m_owner;
  bool m_configured = true;
};

// Intel: the per-core ratio limits of the processor's turbo.
template <typename Ch>
class SwTurboBoostThreeRatioItem;

template <>
class SwTurboBoostThreeRatioItem<wchar_t> : public SwBiosNumberItem<wchar_t> {
 public:
  using SwBiosNumberItem<wchar_t>::SwBiosNumberItem;
  BiosNumberItemConfig GetNumberConfig() override;
  bool ReadCurrentValue(int* value) override;
  int ApplyValue(int value) override;
  int SaveToBios(int value) override;
  const std::vector<uint8_t>& ratios() const { return m_ratios; }

 private:
  bool ApplyAllCores();
  bool WriteTurboRatioLimits(uint8_t highest);
  std::vector<uint8_t> m_ratios;  // one per core
  uint32_t m_coreCount = 0;
};

// AMD with 32 or more threads: the P-state 0 frequency of each core in steps above P-state 2.
template <typename Ch>
class SwAM4Above32TheradsRatioItem;

template <>
class SwAM4Above32TheradsRatioItem<wchar_t> : public SwBiosNumberItem<wchar_t> {
 public:
  using SwBiosNumberItem<wchar_t>::SwBiosNumberItem;
  BiosNumberItemConfig GetNumberConfig() override;
  bool ReadCurrentValue(int* value) override;
  int ApplyValue(int value) override;
  int SaveToBios(int value) override;

 private:
  std::vector<uint32_t> m_values;  // one per core
  uint32_t m_coreCount = 0;
};

// Intel: the per-core switch and the voltage word of the composite item.
class SwBiosCompositedItem : public SwBiosNumberItem<wchar_t> {
 public:
  using SwBiosNumberItem<wchar_t>::SwBiosNumberItem;
  BiosNumberItemConfig GetNumberConfig() override;
  bool ReadCurrentValue(int* value) override;
  int ApplyValue(int value) override;
  int SaveToBios(int value) override;
  bool GetItemBuffer(uint32_t core, void* buffer, uint32_t* size) override;
  bool SetItemBuffer(uint32_t core, void* buffer, uint32_t* size) override;

  static constexpr uint32_t kBufferWords = 30;

 private:
  bool m_perCore = false;
};

class SoftwareBiosItems final : public IBiosValueDispatch, public IBiosItemCreationHooks {
 public:
  explicit SoftwareBiosItems(SwHardware& hardware) : m_hardware(hardware) {}
  ~SoftwareBiosItems() = default;
  SoftwareBiosItems(const SoftwareBiosItems&) = delete;
  SoftwareBiosItems& operator=(const SoftwareBiosItems&) = delete;

  // FAN's one instance, installed into the BIOS item classes.
  static SoftwareBiosItems& InstallForFan();
  void Install();
  void Uninstall();

  int SetValue(uint32_t id, int value, int flag) override;
  bool GetValue(uint32_t id, int* value) override;
  BiosItemW* OnNumberItemCreated(std::unique_ptr<BiosNumberItemW> item) override;
  BiosItemW* OnCompositeItemCreated(
      std::unique_ptr<BasicBiosCompositedItem<wchar_t>> item) override;

  SwHardware& hardware() { return m_hardware; }
  uint32_t selectedCore() const { return m_selectedCore; }
  bool TurboBoostMax3();
  bool Am4Above32Threads();
  // Whether mailbox 0x1C answers per core (tested once).
  bool PerCoreMailboxWorks();
  // Physical cores of the package, bounded by the mask table.
  uint32_t IntelCoreCount();
  uint32_t AmdThreadsPerCore();
  // P-state n frequency in MHz (FID x 200 / DID) and the DID of P0; false on a zero DID.
  bool PStateFrequency(uint32_t n, uint32_t* mhz, uint32_t* did);
  bool CachedP2Frequency(uint32_t* mhz);
  bool CurrentRatioIndex(int* value);

 private:
  SwBiosNumberItem<wchar_t>* Stored(uint32_t id);
  SwHardware& m_hardware;
  std::recursive_mutex m_lock;
  std::map<uint32_t, SwBiosNumberItem<wchar_t>*> m_items;
  std::atomic<uint32_t> m_selectedCore{0};
  std::optional<bool> m_tb3, m_am4, m_perCoreMailbox;
  std::optional<uint32_t> m_p2Frequency;
};
