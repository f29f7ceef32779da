// A libusb stand-in under the real library's file name, for the processes that a test starts
// with LD_LIBRARY_PATH pointing at its folder: the machine's described devices (outside/libusb)
// behind libusb's own symbols. It says on standard error at libusb_exit what callers have not
// given back.
#include <cstdio>

#include "described_usb/described_usb.h"
#include "kovo/export.h"

extern "C" {

KOVO_EXPORT int kvfake_usb_outstanding() {
  return described_usb::Outstanding();
}

KOVO_EXPORT int libusb_init(libusb_context** context) {
  return described_usb::Init(context);
}

KOVO_EXPORT void libusb_exit(libusb_context* context) {
  described_usb::Exit(context);
  if (described_usb::Outstanding() != 0)
    std::fprintf(stderr, "fake libusb: %d lists and configurations not freed\n",
                 described_usb::Outstanding());
}

KOVO_EXPORT ssize_t libusb_get_device_list(libusb_context* context, libusb_device*** list) {
  return described_usb::GetDeviceList(context, list);
}

KOVO_EXPORT void libusb_free_device_list(libusb_device** list, int unrefDevices) {
  described_usb::FreeDeviceList(list, unrefDevices);
}

KOVO_EXPORT int libusb_get_device_descriptor(libusb_device* device,
                                             libusb_device_descriptor* descriptor) {
  return described_usb::GetDeviceDescriptor(device, descriptor);
}

KOVO_EXPORT int libusb_get_config_descriptor(libusb_device* device, uint8_t index,
                                             libusb_config_descriptor** config) {
  return described_usb::GetConfigDescriptor(device, index, config);
}

KOVO_EXPORT void libusb_free_config_descriptor(libusb_config_descriptor* config) {
  described_usb::FreeConfigDescriptor(config);
}

}  // extern "C"
