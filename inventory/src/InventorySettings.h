// The plug-in's settings: HwInventorySettings.ini in its install folder, shipped with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace inventory {

// [FirmwareWmi] Sig: the signature word of the firmware's WMI methods, decimal or "0x" text.
// None when the file or the value is missing or is not one 32-bit number.
std::optional<uint32_t> FirmwareSignature(const std::wstring& settingsPath);

}  // namespace inventory
