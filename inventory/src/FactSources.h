// The facts that the collection run takes from its own sources: the memory and storage classes of
// WMI, the local device service and the firmware's WMI class.
#pragma once

#include <cstdint>
#include <string>

namespace inventory {

struct FactTexts {
  std::wstring dram = L"NULL";           // '604'
  std::wstring disk = L"NULL";           // '605'
  std::wstring bootStatus = L"NULL";     // '610'
  std::wstring bootStatistic = L"NULL";  // '611'
  uint32_t biosRecoveryCount = 0;        // with the boot statistic
};

// The storage_capacity column, quoted.
std::wstring DiskSizeList();
// `settingsPath` is the plug-in's settings file (the firmware's signature); without a signature
// the firmware is not asked and both boot facts stay NULL.
FactTexts CollectFactTexts(const std::wstring& iniPath, const std::wstring& settingsPath);

// The SSD fact alone, as the run builds it: the device service's page (refused and logged when it
// is not a usable page) and the storage class's disks.
std::wstring DiskFactFromSources();

}  // namespace inventory
