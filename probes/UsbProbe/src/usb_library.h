// The libusb calls that the probe makes, as a table: the machine's (see MachineUsbLibrary), or
// one of a test's own.
#pragma once

#include <libusb.h>

namespace usbprobe {

struct UsbLibrary {
  int (*init)(libusb_context** context);
  void (*exit)(libusb_context* context);
  ssize_t (*getDeviceList)(libusb_context* context, libusb_device*** list);
  void (*freeDeviceList)(libusb_device** list, int unrefDevices);
  int (*getDeviceDescriptor)(libusb_device* device, libusb_device_descriptor* descriptor);
  int (*getConfigDescriptor)(libusb_device* device, uint8_t index,
                             libusb_config_descriptor** config);
  void (*freeConfigDescriptor)(libusb_config_descriptor* config);
};

// The host's libusb.
const UsbLibrary& RealUsbLibrary();
// The machine's USB devices: the described ones (outside/libusb) unless the description's
// "usbSource" is "live", as the machine decides for its SMBIOS table.
const UsbLibrary& MachineUsbLibrary();

}  // namespace usbprobe
