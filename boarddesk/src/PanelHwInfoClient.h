// BoardDesk's client of PanelHwInfo: one loader per export, each loading the library for its one
// call and freeing it again, and the three landing-page answers built from them.
#pragma once

#include <cstdint>
#include <string>

#include "PanelHwInfo.h"

class KovoValueSet;

namespace boarddesk {

// Text results get more room than PanelHwInfo ever writes, so no text can reach past them.
inline constexpr size_t kPanelTextBufferSize = 4096;

int32_t HWInfoGetDiskUsage(panel_hw_info::DiskUsageEntry* entries);
int32_t HWInfoGetMemoryUsage(double* values);
void HWInfoGetCPUName(char* text);
void HWInfoGetGPUName(char* text);
void HWInfoGetModelName(char* text);
void HWInfoGetBIOSVersion(char* text);
void HWInfoGetDRAMMfr(char* text);
void HWInfoGetDRAMClock(char* text);
void HWInfoGetDRAMCapacity(char* text);
void HWInfoGetProductLine(char* text);
void HWInfoGetProductSKU(char* text);
void HWInfoGetSubBrand(char* text);

// The product line as PanelHwInfo reports it.
std::string ProductLine();
bool IsMotherboard(const std::string& productLine);

// Ten String facts.
void GetHWInfo(KovoValueSet* out);
// Bool "MBSupport", also returned.
bool GetMBSupport(KovoValueSet* out);
// One Double per drive ("Disc (C:)") and "MemoryUsage".
void GetHardwareUsage(KovoValueSet* out);

}  // namespace boarddesk
