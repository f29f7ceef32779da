// CompareUSBDeviceAvaliable: whether libusb shows a device of the token's vendor that is no hub;
// true as well when libusb cannot be initialised. A vendor seen for the first time is recorded
// with the class and protocol of its interfaces.
#pragma once

#include <string_view>

#include "usb_library.h"
#include "usb_tables.h"

namespace usbprobe {

// The vendor id of a "VID_xxxx" token; -1 when the four characters are no hexadecimal number.
int VendorIdOf(std::wstring_view token);

bool CompareUSBDeviceAvaliable(std::wstring_view token, LoadTables& tables, const UsbLibrary& usb);

}  // namespace usbprobe
