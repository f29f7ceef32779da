#include "usb_library.h"

namespace usbprobe {

const UsbLibrary& LinkedUsbLibrary() {
  static const UsbLibrary library{libusb_init,
                                  libusb_exit,
                                  libusb_get_device_list,
                                  libusb_free_device_list,
                                  libusb_get_device_descriptor,
                                  libusb_get_config_descriptor,
                                  libusb_free_config_descriptor};
  return library;
}

}  // namespace usbprobe
