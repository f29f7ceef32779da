/*
 * Builds libusb devices and configurations out of the machine description's JSON and tracks what
 * callers still hold. Listing devices parses the description afresh and allocates one object per
 * visible entry; descriptor calls then read only that object, never the JSON. A configuration is a
 * separate copy, owned by a mutex-guarded map until it is given back. Three atomic counters rise
 * with each context, list and configuration handed out and fall on its release, and their sum is
 * the outstanding count.
 */
#include "described_usb.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/machine.h"

namespace described_usb {
namespace {

// libusb's handles are opaque to its callers; these are what ours point at.
struct Context {
  int unused = 0;
};

struct Device {
  libusb_device_descriptor descriptor{};
  bool descriptorFails = false;
  std::vector<libusb_interface_descriptor> settings;
};

// The public struct points into interfaces, whose entries point into settings, so the three live
// and die together. A copied Config would still point into the vectors of the first one.
struct Config {
  libusb_config_descriptor config{};
  std::vector<libusb_interface> interfaces;
  std::vector<libusb_interface_descriptor> settings;
};

// Configurations handed out, by the address their callers hold. An object of the library, not
// a heap one: the probe that carries this code is unloaded after every call.
std::mutex configsMutex;
std::map<libusb_config_descriptor*, std::unique_ptr<Config>>& Configs() {
  static std::map<libusb_config_descriptor*, std::unique_ptr<Config>> configs;
  return configs;
}

std::atomic<int> openContexts{0};
std::atomic<int> openLists{0};
std::atomic<int> openConfigs{0};

Device* AsDevice(libusb_device* device) {
  return reinterpret_cast<Device*>(device);
}

// Reads a text as base 16: "00ff" gives 255. A missing member, a non-string or a text that stoul
// rejects gives 0.
unsigned Hex(const nlohmann::json& entry, const char* name) {
  auto it = entry.find(name);
  if (it == entry.end() || !it->is_string())
    return 0;
  try {
    return static_cast<unsigned>(std::stoul(it->get<std::string>(), nullptr, 16));
  } catch (const std::exception&) {
    return 0;
  }
}

// Takes only non-negative JSON integers: 3 gives 3, while -3, 3.0 and "3" all give 0.
unsigned Number(const nlohmann::json& entry, const char* name) {
  auto it = entry.find(name);
  return it != entry.end() && it->is_number_unsigned() ? it->get<unsigned>() : 0;
}

// A member of another type counts as missing, so "present": 0 yields the default, not false.
bool Flag(const nlohmann::json& entry, const char* name, bool otherwise) {
  auto it = entry.find(name);
  return it != entry.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}

// A device node that libusb sees: present, not hidden from it, and not a composite device's
// interface node (libusb lists the device once).
bool SeenByLibusb(const nlohmann::json& entry) {
  if (!entry.is_object() || !Flag(entry, "present", true) || !Flag(entry, "libusb", true))
    return false;
  auto id = entry.find("instanceId");
  // An entry without a textual instanceId stays visible. The match is case-sensitive.
  return id == entry.end() || !id->is_string() ||
         id->get<std::string>().find("&MI_") == std::string::npos;
}

Device* DeviceOf(const nlohmann::json& entry) {
  auto* device = new Device;
  device->descriptor.bLength = LIBUSB_DT_DEVICE_SIZE;
  device->descriptor.bDescriptorType = LIBUSB_DT_DEVICE;
  device->descriptor.idVendor = static_cast<uint16_t>(Hex(entry, "vid"));
  device->descriptor.idProduct = static_cast<uint16_t>(Hex(entry, "pid"));
  device->descriptor.bDeviceClass = static_cast<uint8_t>(Number(entry, "deviceClass"));
  device->descriptor.bNumConfigurations = 1;
  device->descriptorFails = Flag(entry, "descriptorFails", false);
  auto interfaces = entry.find("interfaces");
  if (interfaces != entry.end() && interfaces->is_array()) {
    for (const nlohmann::json& interface : *interfaces) {
      if (!interface.is_object())
        continue;
      libusb_interface_descriptor setting{};
      setting.bLength = LIBUSB_DT_INTERFACE_SIZE;
      setting.bDescriptorType = LIBUSB_DT_INTERFACE;
      // The number is the count of settings so far, so skipped entries leave no gap: object, 5,
      // object become interfaces 0 and 1.
      setting.bInterfaceNumber = static_cast<uint8_t>(device->settings.size());
      setting.bInterfaceClass = static_cast<uint8_t>(Number(interface, "class"));
      setting.bInterfaceProtocol = static_cast<uint8_t>(Number(interface, "protocol"));
      device->settings.push_back(setting);
    }
  }
  return device;
}

}  // namespace

int Init(libusb_context** context) {
  if (context == nullptr)
    return LIBUSB_ERROR_INVALID_PARAM;
  if (Flag(plat::MachineDescription(), "libusbInitFails", false))
    return LIBUSB_ERROR_OTHER;
  *context = reinterpret_cast<libusb_context*>(new Context);
  ++openContexts;
  return 0;
}

void Exit(libusb_context* context) {
  if (context == nullptr)
    return;
  delete reinterpret_cast<Context*>(context);
  --openContexts;
}

ssize_t GetDeviceList(libusb_context*, libusb_device*** list) {
  if (list == nullptr)
    return LIBUSB_ERROR_INVALID_PARAM;
  std::vector<Device*> devices;
  // Held in a local because the iterator and the loop refer into it; the devices copy what they
  // need and outlive it.
  const nlohmann::json description = plat::MachineDescription();
  auto usb = description.find("usb");
  if (usb != description.end() && usb->is_array()) {
    for (const nlohmann::json& entry : *usb)
      if (SeenByLibusb(entry))
        devices.push_back(DeviceOf(entry));
  }
  // One extra slot for the terminating null, by which FreeDeviceList finds the end. With no
  // devices the list is still allocated and counted, and must be freed.
  auto** out = new libusb_device*[devices.size() + 1];
  for (size_t i = 0; i < devices.size(); ++i)
    out[i] = reinterpret_cast<libusb_device*>(devices[i]);
  out[devices.size()] = nullptr;
  *list = out;
  ++openLists;
  return static_cast<ssize_t>(devices.size());
}

void FreeDeviceList(libusb_device** list, int unrefDevices) {
  if (list == nullptr)
    return;
  // With unrefDevices zero only the array goes; the devices stay valid for a caller that kept
  // their pointers.
  for (size_t i = 0; list[i] != nullptr; ++i)
    if (unrefDevices)
      delete AsDevice(list[i]);
  delete[] list;
  --openLists;
}

int GetDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor) {
  if (device == nullptr || descriptor == nullptr)
    return LIBUSB_ERROR_INVALID_PARAM;
  if (AsDevice(device)->descriptorFails)
    return LIBUSB_ERROR_IO;
  *descriptor = AsDevice(device)->descriptor;
  return 0;
}

int GetConfigDescriptor(libusb_device* device, uint8_t index, libusb_config_descriptor** config) {
  if (device == nullptr || config == nullptr)
    return LIBUSB_ERROR_INVALID_PARAM;
  if (index != 0)
    return LIBUSB_ERROR_NOT_FOUND;
  auto* made = new Config;
  // Copied so that the configuration remains usable after its device is freed.
  made->settings = AsDevice(device)->settings;
  for (libusb_interface_descriptor& setting : made->settings) {
    libusb_interface interface {};
    // The address holds because settings no longer grows.
    interface.altsetting = &setting;
    interface.num_altsetting = 1;
    made->interfaces.push_back(interface);
  }
  made->config.bLength = LIBUSB_DT_CONFIG_SIZE;
  made->config.bDescriptorType = LIBUSB_DT_CONFIG;
  made->config.bNumInterfaces = static_cast<uint8_t>(made->interfaces.size());
  // Taken only after the loop, since push_back may move the array.
  made->config.interface = made->interfaces.data();
  *config = &made->config;
  {
    std::lock_guard lock(configsMutex);
    Configs()[*config].reset(made);
  }
  ++openConfigs;
  return 0;
}

void FreeConfigDescriptor(libusb_config_descriptor* config) {
  std::lock_guard lock(configsMutex);
  // Erasing destroys the Config. Null, an unknown pointer or a second release erases nothing and
  // leaves the counter alone.
  if (Configs().erase(config) != 0)
    --openConfigs;
}

int Outstanding() {
  return openContexts + openLists + openConfigs;
}

}  // namespace described_usb
