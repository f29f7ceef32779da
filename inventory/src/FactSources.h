// The facts that the collection run takes from the memory and disk sources and from the
// firmware's WMI class. Until those sources exist, each answers as a source without information:
// the disk size list "''" and every fact text NULL.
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
FactTexts CollectFactTexts(const std::wstring& iniPath);

}  // namespace inventory
