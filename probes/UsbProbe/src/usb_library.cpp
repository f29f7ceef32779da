/*
 * Fills two tables of libusb calls, one from the library itself and one from described_usb, and
 * lets the machine description pick which of them a caller gets.
 */
#include "usb_library.h"

#include "described_usb/described_usb.h"
#include "plat/machine.h"

namespace usbprobe {

const UsbLibrary& RealUsbLibrary() {
  // The initialisers are matched by position, so their order must follow the members of
  // UsbLibrary.
  static const UsbLibrary library{libusb_init,
                                  libusb_exit,
                                  libusb_get_device_list,
                                  libusb_free_device_list,
                                  libusb_get_device_descriptor,
                                  libusb_get_config_descriptor,
                                  libusb_free_config_descriptor};
  return library;
}

const UsbLibrary& MachineUsbLibrary() {
  static const UsbLibrary described{described_usb::Init,
                                    described_usb::Exit,
                                    described_usb::GetDeviceList,
                                    described_usb::FreeDeviceList,
                                    described_usb::GetDeviceDescriptor,
                                    described_usb::GetConfigDescriptor,
                                    described_usb::FreeConfigDescriptor};
  const nlohmann::json description = plat::MachineDescription();
  auto source = description.find("usbSource");
  // Only the exact string "live" selects the host; a missing key, another type or another text
  // falls through to the described devices.
  if (source != description.end() && source->is_string() && *source == "live")
    return RealUsbLibrary();
  return described;
}

}  // namespace usbprobe
