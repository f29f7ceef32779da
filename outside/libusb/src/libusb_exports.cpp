// libusb's own entry points, as the machine answers them: this library is installed where a
// module that links libusb finds it (beside the module, in its own folder), so the module calls
// libusb and nothing else. The machine description decides what stands behind the calls: its
// described devices by default, or, with "usbSource": "live", the host's real libusb, to which
// every call is handed on unchanged.
//
// Only the calls that the system makes are here; a module that needs another one fails to load,
// which says at once what is missing.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>

#include "described_usb.h"
#include "kovo/export.h"
#include "plat/machine.h"

namespace {

// The host's libusb, opened on the first live session and kept for the life of this library.
class HostLibusb {
 public:
  static HostLibusb* Get() {
    static HostLibusb library;
    return library.handle_ != nullptr ? &library : nullptr;
  }
  template <typename Function>
  Function* Entry(const char* name) const {
    return reinterpret_cast<Function*>(dlsym(handle_, name));
  }

 private:
  // By its full path: under its own name it would find this library again.
  HostLibusb() : handle_(dlopen(KOVO_HOST_LIBUSB, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr)
      std::fprintf(stderr, "libusb stand-in: the host's libusb %s does not load: %s\n",
                   KOVO_HOST_LIBUSB, dlerror());
  }
  ~HostLibusb() {
    if (handle_ != nullptr)
      dlclose(handle_);
  }
  void* handle_;
};

// Set by libusb_init for the calls that follow it; the calls after init carry no context of
// their own (a device, a list, a configuration) and belong to the session it opened.
std::atomic<bool> live{false};

bool DescriptionAsksForLive() {
  const nlohmann::json description = plat::MachineDescription();
  auto source = description.find("usbSource");
  return source != description.end() && source->is_string() && *source == "live";
}

// The host's entry point of the same name and shape as `own`, or null when it has none.
template <typename Function>
Function* HostEntry(Function* /*own*/, const char* name) {
  HostLibusb* host = HostLibusb::Get();
  return host != nullptr ? host->Entry<Function>(name) : nullptr;
}

}  // namespace

extern "C" {

// What the described devices' callers have not given back yet: contexts, lists, configurations.
KOVO_EXPORT int kvdescribed_usb_outstanding() {
  return described_usb::Outstanding();
}

KOVO_EXPORT int libusb_init(libusb_context** context) {
  live = DescriptionAsksForLive();
  if (live) {
    auto* host = HostEntry(libusb_init, "libusb_init");
    return host != nullptr ? host(context) : LIBUSB_ERROR_NOT_SUPPORTED;
  }
  return described_usb::Init(context);
}

KOVO_EXPORT void libusb_exit(libusb_context* context) {
  if (live) {
    if (auto* host = HostEntry(libusb_exit, "libusb_exit"))
      host(context);
    return;
  }
  described_usb::Exit(context);
  if (described_usb::Outstanding() != 0)
    std::fprintf(stderr, "libusb stand-in: %d contexts, lists and configurations not freed\n",
                 described_usb::Outstanding());
}

KOVO_EXPORT ssize_t libusb_get_device_list(libusb_context* context, libusb_device*** list) {
  if (live) {
    auto* host = HostEntry(libusb_get_device_list, "libusb_get_device_list");
    return host != nullptr ? host(context, list) : ssize_t{LIBUSB_ERROR_NOT_SUPPORTED};
  }
  return described_usb::GetDeviceList(context, list);
}

KOVO_EXPORT void libusb_free_device_list(libusb_device** list, int unrefDevices) {
  if (live) {
    if (auto* host = HostEntry(libusb_free_device_list, "libusb_free_device_list"))
      host(list, unrefDevices);
    return;
  }
  described_usb::FreeDeviceList(list, unrefDevices);
}

KOVO_EXPORT int libusb_get_device_descriptor(libusb_device* device,
                                             libusb_device_descriptor* descriptor) {
  if (live) {
    auto* host = HostEntry(libusb_get_device_descriptor, "libusb_get_device_descriptor");
    return host != nullptr ? host(device, descriptor) : LIBUSB_ERROR_NOT_SUPPORTED;
  }
  return described_usb::GetDeviceDescriptor(device, descriptor);
}

KOVO_EXPORT int libusb_get_config_descriptor(libusb_device* device, uint8_t index,
                                             libusb_config_descriptor** config) {
  if (live) {
    auto* host = HostEntry(libusb_get_config_descriptor, "libusb_get_config_descriptor");
    return host != nullptr ? host(device, index, config) : LIBUSB_ERROR_NOT_SUPPORTED;
  }
  return described_usb::GetConfigDescriptor(device, index, config);
}

KOVO_EXPORT void libusb_free_config_descriptor(libusb_config_descriptor* config) {
  if (live) {
    if (auto* host = HostEntry(libusb_free_config_descriptor, "libusb_free_config_descriptor"))
      host(config);
    return;
  }
  described_usb::FreeConfigDescriptor(config);
}

}  // extern "C"
