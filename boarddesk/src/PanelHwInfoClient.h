// BoardDesk's client of PanelHwInfo: loaders of its exports, each loading the library for its one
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
// One of the text exports ("GetCPUName", "GetProductLine", ...) into `text`, which holds
// kPanelTextBufferSize bytes; left as it was when the export cannot be called.
void HWInfoGetText(const char* exportName, char* text);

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
