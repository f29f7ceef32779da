/*
 * Decides whether libusb shows a non-hub device of a token's vendor, and fills the vendor tables
 * on the way. CompareUSBDeviceAvaliable opens a Session, walks its device list and compares vendor
 * ids; for a match whose vendor is not yet recorded it hands the first configuration to
 * RecordVendor. Session and ConfigRef give back what libusb lent, so early returns need no cleanup
 * of their own.
 */
#include "vendor_check.h"

#include <cstdio>
#include <memory>

#include "probes/probe_log.h"

namespace usbprobe {

namespace {

constexpr uint8_t kHubClass = LIBUSB_CLASS_HUB;

// The libusb session of one check: the context, its device list and each configuration are
// given back on every path.
class Session {
 public:
  explicit Session(const UsbLibrary& usb) : usb_(usb) {}
  // The list goes back before the context it came from is closed; the 1 also drops the reference
  // that the list holds on each device.
  ~Session() {
    if (list_ != nullptr)
      usb_.freeDeviceList(list_, 1);
    if (context_ != nullptr)
      usb_.exit(context_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Init() {
    if (usb_.init(&context_) != 0) {
      context_ = nullptr;
      return false;
    }
    return true;
  }
  ssize_t List() {
    ssize_t count = usb_.getDeviceList(context_, &list_);
    if (count < 0)
      list_ = nullptr;
    return count;
  }
  libusb_device* Device(ssize_t i) const { return list_[i]; }

 private:
  const UsbLibrary& usb_;
  libusb_context* context_ = nullptr;
  libusb_device** list_ = nullptr;
};

struct ConfigRelease {
  const UsbLibrary* usb;
  void operator()(libusb_config_descriptor* config) const { usb->freeConfigDescriptor(config); }
};
using ConfigRef = std::unique_ptr<libusb_config_descriptor, ConfigRelease>;

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9')
    return c - L'0';
  if (c >= L'A' && c <= L'F')
    return c - L'A' + 10;
  if (c >= L'a' && c <= L'f')
    return c - L'a' + 10;
  return -1;
}

// Takes the first class found, but lets a later one replace 0, and the first protocol, but lets a
// later 1 or 2 replace 0: settings (0, 0), (3, 1), (8, 2) give class 3 and protocol 1. Hub
// settings are skipped, and with no others both codes stay kNoCode.
void RecordVendor(std::wstring_view token, const libusb_config_descriptor& config,
                  LoadTables& tables) {
  unsigned classCode = kNoCode;
  unsigned protocol = kNoCode;
  for (uint8_t i = 0; i < config.bNumInterfaces && config.interface != nullptr; ++i) {
    const libusb_interface& interface = config.interface[i];
    for (int a = 0; a < interface.num_altsetting && interface.altsetting != nullptr; ++a) {
      const libusb_interface_descriptor& setting = interface.altsetting[a];
      if (setting.bInterfaceClass == kHubClass)
        continue;
      if (classCode == kNoCode || classCode == 0)
        classCode = setting.bInterfaceClass;
      if (protocol == kNoCode)
        protocol = setting.bInterfaceProtocol;
      else if (protocol == 0 &&
               (setting.bInterfaceProtocol == 1 || setting.bInterfaceProtocol == 2))
        protocol = setting.bInterfaceProtocol;
    }
  }
  // The three tables share row numbers. Record would drop the vendor when its table is full while
  // the names were still appended, so the whole row is given up here.
  if (tables.vendors.size() >= kTableRows)
    return;
  Record(tables.vendors, token);
  KV_PROBE_LOG("[UsbProbe] ClassCodeNum = %d", static_cast<int>(classCode));
  tables.classNames.emplace_back(ClassName(classCode));
  KV_PROBE_LOG("[UsbProbe] ProtocolNum = %d", static_cast<int>(protocol));
  tables.protocolNames.emplace_back(ProtocolName(protocol));
}

}  // namespace

int VendorIdOf(std::wstring_view token) {
  if (token.substr(0, 4) != L"VID_" || token.size() < 8)
    return -1;
  int value = 0;
  // For "VID_12AB" the value runs 1, 18, 298, 4779. The size test above keeps the index inside the
  // token, and characters after the eighth are ignored.
  for (size_t i = 4; i < 8; ++i) {
    int digit = HexValue(token[i]);
    if (digit < 0)
      return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool CompareUSBDeviceAvaliable(std::wstring_view token, LoadTables& tables, const UsbLibrary& usb) {
  const bool isVendorToken = token.substr(0, 3) == L"VID";
  const int vendorId = isVendorToken ? VendorIdOf(token) : -1;
  Session session(usb);
  if (!session.Init())
    return true;
  ssize_t count = session.List();
  if (!isVendorToken || count <= 0)
    return false;

  bool result = false;
  // The walk goes on after a match: a later device of the vendor can still supply the
  // configuration that an earlier one could not.
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* device = session.Device(i);
    libusb_device_descriptor descriptor{};
    const bool haveDescriptor = usb.getDeviceDescriptor(device, &descriptor) == 0;
    libusb_config_descriptor* rawConfig = nullptr;
    ConfigRef config(usb.getConfigDescriptor(device, 0, &rawConfig) == 0 ? rawConfig : nullptr,
                     ConfigRelease{&usb});
    // A malformed token has vendorId -1, which no 16-bit idVendor equals.
    const bool matches =
        haveDescriptor && descriptor.idVendor == vendorId && descriptor.bDeviceClass != kHubClass;
    if (config && matches && !Contains(tables.vendors, token))
      RecordVendor(token, *config, tables);
    if (!haveDescriptor) {
      std::fputs("failed to get device descriptor\n", stderr);
      KV_PROBE_LOG("[UsbProbe] CompareUSBDeviceAvaliable Result = %d", result ? 1 : 0);
    }
    if (matches)
      result = true;
  }
  return result;
}

}  // namespace usbprobe
