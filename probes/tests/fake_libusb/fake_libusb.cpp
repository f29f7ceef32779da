// A libusb stand-in for tests: the devices that libusb would see, from the "usb" section of the
// machine description (one device per entry that is not an interface node, with "deviceClass",
// "interfaces": [{"class", "protocol"}], "descriptorFails" and "libusb": false to hide it;
// "libusbInitFails" at the top makes init fail). It keeps count of what callers have not given
// back and says so on standard error at libusb_exit.
#include <libusb.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "win32.h"

struct libusb_context {
  int unused = 0;
};

struct libusb_device {
  libusb_device_descriptor descriptor{};
  bool descriptorFails = false;
  std::vector<libusb_interface_descriptor> settings;
};

namespace {

std::atomic<int> openContexts{0};
std::atomic<int> openLists{0};
std::atomic<int> openConfigs{0};

struct FakeConfig {
  libusb_config_descriptor config{};
  std::vector<libusb_interface> interfaces;
  std::vector<libusb_interface_descriptor> settings;
};

unsigned Hex(const nlohmann::json& entry, const char* name) {
  auto it = entry.find(name);
  if (it == entry.end() || !it->is_string())
    return 0;
  return static_cast<unsigned>(std::stoul(it->get<std::string>(), nullptr, 16));
}

unsigned Number(const nlohmann::json& entry, const char* name) {
  auto it = entry.find(name);
  return it != entry.end() && it->is_number_unsigned() ? it->get<unsigned>() : 0;
}

}  // namespace

extern "C" {

KOVO_EXPORT int kvfake_usb_outstanding() {
  return openContexts + openLists + openConfigs;
}

KOVO_EXPORT int libusb_init(libusb_context** context) {
  const nlohmann::json description = plat::MachineDescription();
  auto fails = description.find("libusbInitFails");
  if (fails != description.end() && fails->is_boolean() && fails->get<bool>())
    return LIBUSB_ERROR_OTHER;
  *context = new libusb_context;
  ++openContexts;
  return 0;
}

KOVO_EXPORT void libusb_exit(libusb_context* context) {
  delete context;
  --openContexts;
  if (openLists != 0 || openConfigs != 0)
    std::fprintf(stderr, "fake libusb: %d device lists and %d configurations not freed\n",
                 openLists.load(), openConfigs.load());
}

KOVO_EXPORT ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
  std::vector<libusb_device*> devices;
  const nlohmann::json description = plat::MachineDescription();
  auto usb = description.find("usb");
  if (usb != description.end() && usb->is_array()) {
    for (const nlohmann::json& entry : *usb) {
      if (!entry.is_object() || (entry.contains("libusb") && entry["libusb"] == false))
        continue;
      if (entry.value("instanceId", std::string()).find("&MI_") != std::string::npos)
        continue;
      auto* device = new libusb_device;
      device->descriptor.idVendor = static_cast<uint16_t>(Hex(entry, "vid"));
      device->descriptor.idProduct = static_cast<uint16_t>(Hex(entry, "pid"));
      device->descriptor.bDeviceClass = static_cast<uint8_t>(Number(entry, "deviceClass"));
      device->descriptorFails = entry.value("descriptorFails", false);
      if (entry.contains("interfaces") && entry["interfaces"].is_array()) {
        for (const nlohmann::json& interface : entry["interfaces"]) {
          libusb_interface_descriptor setting{};
          setting.bInterfaceClass = static_cast<uint8_t>(Number(interface, "class"));
          setting.bInterfaceProtocol = static_cast<uint8_t>(Number(interface, "protocol"));
          device->settings.push_back(setting);
        }
      }
      devices.push_back(device);
    }
  }
  auto** out = new libusb_device*[devices.size() + 1];
  for (size_t i = 0; i < devices.size(); ++i)
    out[i] = devices[i];
  out[devices.size()] = nullptr;
  *list = out;
  ++openLists;
  return static_cast<ssize_t>(devices.size());
}

KOVO_EXPORT void libusb_free_device_list(libusb_device** list, int unrefDevices) {
  if (list == nullptr)
    return;
  for (size_t i = 0; list[i] != nullptr; ++i)
    if (unrefDevices)
      delete list[i];
  delete[] list;
  --openLists;
}

KOVO_EXPORT int libusb_get_device_descriptor(libusb_device* device,
                                             libusb_device_descriptor* descriptor) {
  if (device->descriptorFails)
    return LIBUSB_ERROR_IO;
  *descriptor = device->descriptor;
  return 0;
}

KOVO_EXPORT int libusb_get_config_descriptor(libusb_device* device, uint8_t index,
                                             libusb_config_descriptor** config) {
  if (index != 0)
    return LIBUSB_ERROR_NOT_FOUND;
  auto* fake = new FakeConfig;
  fake->settings = device->settings;
  for (libusb_interface_descriptor& setting : fake->settings) {
    libusb_interface interface {};
    interface.altsetting = &setting;
    interface.num_altsetting = 1;
    fake->interfaces.push_back(interface);
  }
  fake->config.bNumInterfaces = static_cast<uint8_t>(fake->interfaces.size());
  fake->config.interface = fake->interfaces.data();
  *config = &fake->config;
  ++openConfigs;
  return 0;
}

KOVO_EXPORT void libusb_free_config_descriptor(libusb_config_descriptor* config) {
  if (config == nullptr)
    return;
  delete reinterpret_cast<FakeConfig*>(config);
  --openConfigs;
}

}  // extern "C"
