// The sensor records of the hardware-monitor library zzHMLib.dll and the caches that hold them.
// The records are the library's memory layout: 100 bytes each, the name a UTF-16 field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mirel {

// The library's sensor categories, always handled in this order.
inline constexpr int kSensorCategories[] = {1, 2, 3, 4, 14};
inline constexpr size_t kSensorCategoryCount = std::size(kSensorCategories);
inline constexpr int kTemperatureCategory = 3;
inline constexpr int kFanCategory = 4;
inline constexpr int kWaterFlowCategory = 14;

// UTF-16 code units of a sensor name field, the terminating NUL included.
inline constexpr size_t kSensorNameUnits = 32;

template <typename Char>
struct BasicProbeData;

template <>
struct BasicProbeData<wchar_t> {
  uint32_t id;
  int32_t value;
  int32_t second;  // a temperature's limit; a fan's state
  uint8_t unused[12];
  uint32_t setting1;
  uint32_t setting2;
  uint32_t flags;
  char16_t name[kSensorNameUnits];

  // The name up to its NUL, never beyond the field.
  std::wstring Name() const;
};
using ProbeDataW = BasicProbeData<wchar_t>;

static_assert(sizeof(ProbeDataW) == 100);
static_assert(offsetof(ProbeDataW, value) == 4);
static_assert(offsetof(ProbeDataW, second) == 8);
static_assert(offsetof(ProbeDataW, setting1) == 24);
static_assert(offsetof(ProbeDataW, setting2) == 28);
static_assert(offsetof(ProbeDataW, flags) == 32);
static_assert(offsetof(ProbeDataW, name) == 36);

// The saved settings of one sensor, written back through the library.
struct AppSensorData {
  uint32_t setting1;
  uint32_t setting2;
  uint32_t flags;
  char16_t name[kSensorNameUnits];
};
static_assert(sizeof(AppSensorData) == 76);

// One category's records as callers read them, with the saved settings of each record.
struct SensorPackage {
  uint32_t count = 0;
  std::vector<ProbeDataW> records;   // count entries, zeroed when sized
  std::vector<AppSensorData> saved;  // count entries

  void Resize(uint32_t newCount);
};

// One category's records as the polling thread writes them; every copy into or out of them
// holds the lock.
struct SafeSensorPackage {
  std::mutex lock;
  SensorPackage package;
};

}  // namespace mirel
