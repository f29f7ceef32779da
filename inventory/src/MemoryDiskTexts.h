// The memory and SSD fact texts and the disk size list, built from the lists that RunWMI and the
// local device service give. Every text is JSON written by the JSON library, so makers, models
// and transfer modes with quotes, backslashes or control characters still give valid JSON (and
// nothing that could break a line of HWInfo.ini).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace inventory {

using TextList = std::vector<std::string>;

// "%.0f" of the size in bytes, KB, MB or GB, with " bytes", " KB", " MB" or " GB" when asked.
std::string FormatByteSize(double bytes, bool withUnit);
// 20 DDR, 21 DDR2, 24 DDR3, 26 DDR4, 34 DDR5; any other code its number.
std::string MemoryTypeName(uint64_t code);
// 0 Unspecified, 3 HDD, 4 SSD, 5 SCM; any other code its number.
std::string MediaTypeName(uint64_t code);

// '604': quoted JSON, or "NULL" when neither a memory type nor a clock is known.
std::string DramFactText(const TextList& clock, const TextList& capacity, const TextList& type,
                         const TextList& maker);
// '605': the SSDs among the disks with the transfer modes of the device service's drives of the
// same model; "NULL" without models or without an SSD.
std::string DiskFactText(const TextList& names, const TextList& sizes, const TextList& media,
                         const TextList& models, const TextList& modes);
// storage_capacity: the sizes with units, joined by ",", quoted ("''" without disks).
std::string DiskSizeText(const TextList& sizes);

}  // namespace inventory
