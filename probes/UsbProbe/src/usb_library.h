// The libusb calls that the probe makes, as a table: the libusb this module links, or one of a
// test's own.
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

// libusb as the loader bound it for this module.
const UsbLibrary& LinkedUsbLibrary();

}  // namespace usbprobe
