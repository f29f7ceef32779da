// The client of the outside hardware-monitor library zzHMLib_x64.dll: its one entry point
// HM_GetData2 read category by category into nested value sets for the landing page.
#pragma once

#include <cstdint>

#include "frame/zhf_callbacks.h"

class KovoValueSet;

namespace boarddesk {

// HM_GetData2's categories.
enum HMCategory : int32_t {
  kHMFrequency = 1,
  kHMVoltage = 2,
  kHMTemperature = 3,
  kHMFan = 4,
  kHMWaterflow = 14,
};

// One reading as HM_GetData2 fills it.
struct HMDataRecord {
  uint32_t id;
  uint32_t current;  // temperatures in tenths
  uint32_t warningLevel;
  int32_t highLimit;
  int32_t lowLimit;
  uint8_t unread1[4];
  int32_t threshold;
  int32_t thresholdHigh;
  uint32_t isMonitoring;
  char16_t name[32];  // UTF-16LE, NUL-ended within the field when shorter
  uint32_t isHidden;
  uint8_t unread2[32];
};
static_assert(sizeof(HMDataRecord) == 136, "the library's record is 136 bytes");

using HMGetData2Function = int32_t (*)(int32_t category, HMDataRecord* records);

// The logging context of the client (and of the service check).
void initialLogParamForVmnt(ZHFLogCallback callback, void* context, IZHFLibrary* plugin);
// Kind 0: all five categories; 1 to 5 one; any other kind nothing.
void GetHardwareInfo(uint32_t kind, KovoValueSet* out);

}  // namespace boarddesk
