// A SetupAPI device information set that is destroyed when it goes out of scope, with the reads
// that the device probes make of each device.
#pragma once

#include <string>
#include <utility>

#include "win32.h"

namespace probes {

class DeviceSet {
 public:
  explicit DeviceSet(HDEVINFO set) : set_(set) {}
  ~DeviceSet() {
    if (valid())
      SetupDiDestroyDeviceInfoList(set_);
  }
  DeviceSet(const DeviceSet&) = delete;
  DeviceSet& operator=(const DeviceSet&) = delete;

  bool valid() const { return set_ != nullptr && set_ != INVALID_HANDLE_VALUE; }
  HDEVINFO get() const { return set_; }

 private:
  HDEVINFO set_;
};

// The device's instance id (260 characters with the terminator at most); false when unreadable.
bool DeviceInstanceId(DEVINST device, std::wstring* id);
// A text registry property read into a buffer of `bufferBytes` bytes (as the probe declares it);
// false when it cannot be read.
bool RegistryText(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, size_t bufferBytes,
                  std::wstring* text);
bool RegistryDword(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, DWORD* value);

}  // namespace probes
