// The machine description's "usb" section behind libusb's calls (see libusb_exports.cpp): one
// device per entry that is present and not an interface node ("...&MI_00\..."), with its "vid",
// "pid", "deviceClass" and "interfaces" ([{"class", "protocol"}], one setting each of
// configuration 0). "libusb": false hides an entry from libusb, "descriptorFails" makes its
// device descriptor unreadable, and a top-level "libusbInitFails" makes init fail. The functions
// have the shapes of the libusb calls of the same names; what they hand out is theirs and is
// given back through them.
#pragma once

#include <libusb.h>

namespace described_usb {

int Init(libusb_context** context);
void Exit(libusb_context* context);
ssize_t GetDeviceList(libusb_context* context, libusb_device*** list);
void FreeDeviceList(libusb_device** list, int unrefDevices);
int GetDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor);
int GetConfigDescriptor(libusb_device* device, uint8_t index, libusb_config_descriptor** config);
void FreeConfigDescriptor(libusb_config_descriptor* config);

// Contexts, device lists and configurations handed out and not yet given back.
int Outstanding();

}  // namespace described_usb
