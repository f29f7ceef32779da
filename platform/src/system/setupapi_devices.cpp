// SetupAPI's device sets over the machine description: "usb" entries are the devices of the USB
// enumerator, "network" entries the devices of the network class. A device instance number
// (DEVINST) stays the same for one instance id for the life of the process, so the configuration
// manager can answer by number alone, as it does on Windows.
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/text.h"
#include "win32/registry.h"
#include "win32/setupapi.h"

namespace {

using nlohmann::json;

// The instance id is what ties a device to its number. The has-flags tell a property that is
// missing from one that is given but empty, since only the latter can be read.
struct Device {
  std::wstring instanceId;
  GUID classGuid{};
  // Stays 0, which is no valid number, until SetupDiGetClassDevsW puts the device into a set.
  DEVINST devInst = 0;
  // Properties the description gives; a missing one cannot be read.
  bool hasDescription = false;
  std::wstring description;
  bool hasManufacturer = false;
  std::wstring manufacturer;
  bool hasLocation = false;
  std::wstring location;
  // Only network devices set this; for a USB device the capabilities property ends in
  // ERROR_INVALID_DATA.
  bool hasCapabilities = false;
  DWORD capabilities = 0;
};

// A snapshot of the devices that matched when the set was made. Its address serves as the
// HDEVINFO, and its devices are not changed once it is handed out.
struct DeviceSet {
  std::vector<Device> devices;
};

// Guards the live sets and the instance ids. NumberOf, LookupSet and LookupDevice do not lock, so
// their callers must hold it. Like the two tables below it is allocated once and never destroyed,
// so calls made while the process exits still find it.
std::mutex& TableMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
// Holds each set from its creation until SetupDiDestroyDeviceInfoList, and is what a handle is
// checked against.
std::set<DeviceSet*>& LiveSets() {
  static auto* sets = new std::set<DeviceSet*>;
  return *sets;
}
// Instance ids by DEVINST - 1.
std::vector<std::wstring>& InstanceIds() {
  // Entries are only ever appended: removing or reordering one would change the meaning of numbers
  // already handed out.
  static auto* ids = new std::vector<std::wstring>;
  return *ids;
}

// Returns the number an id already has, ignoring case, or appends the id: the first one gets 1,
// the second 2, and so on. The spelling seen first is the one kept and later returned by
// CM_Get_Device_IDW.
DEVINST NumberOf(const std::wstring& instanceId) {
  std::vector<std::wstring>& ids = InstanceIds();
  for (size_t i = 0; i < ids.size(); ++i)
    if (plat::EqualsNoCase(ids[i], instanceId))
      return static_cast<DEVINST>(i + 1);
  ids.push_back(instanceId);
  return static_cast<DEVINST>(ids.size());
}

// On false the output is left as it was, so callers may preset it or ignore the result.
bool Text(const json& entry, const char* name, std::wstring* out) {
  auto it = entry.find(name);
  if (it == entry.end() || !it->is_string())
    return false;
  *out = plat::FromUtf8(it->get_ref<const std::string&>());
  return true;
}

// Only a boolean false hides an entry; a missing key or a value of another type, such as 0, counts
// as present.
bool Present(const json& entry) {
  auto it = entry.find("present");
  return it == entry.end() || !it->is_boolean() || it->get<bool>();
}

std::vector<Device> UsbDevices(const json& description) {
  std::vector<Device> devices;
  auto usb = description.find("usb");
  if (usb == description.end() || !usb->is_array())
    return devices;
  for (size_t i = 0; i < usb->size(); ++i) {
    const json& entry = (*usb)[i];
    if (!entry.is_object() || !Present(entry))
      continue;
    Device device;
    // Without an id of its own the device gets one from its vid, pid and position: "1234" and
    // "5678" at index 2 give USB\VID_1234&PID_5678\2. The index also counts skipped entries, so
    // hiding one device does not rename those after it.
    if (!Text(entry, "instanceId", &device.instanceId)) {
      std::wstring vid, pid;
      Text(entry, "vid", &vid);
      Text(entry, "pid", &pid);
      device.instanceId = L"USB\\VID_" + vid + L"&PID_" + pid + L"\\" + std::to_wstring(i);
    }
    device.classGuid = GUID_DEVCLASS_USB;
    device.hasDescription = Text(entry, "description", &device.description);
    device.hasManufacturer = Text(entry, "manufacturer", &device.manufacturer);
    device.hasLocation = Text(entry, "location", &device.location);
    devices.push_back(std::move(device));
  }
  return devices;
}

std::vector<Device> NetworkDevices(const json& description) {
  std::vector<Device> devices;
  auto network = description.find("network");
  if (network == description.end() || !network->is_array())
    return devices;
  for (size_t i = 0; i < network->size(); ++i) {
    const json& entry = (*network)[i];
    if (!entry.is_object() || !Present(entry))
      continue;
    Device device;
    // The fallback id again uses the position in the whole array, which keeps two unnamed adapters
    // apart.
    if (!Text(entry, "pnpDeviceId", &device.instanceId))
      device.instanceId = L"ROOT\\NET\\" + std::to_wstring(i);
    device.classGuid = GUID_DEVCLASS_NET;
    device.hasDescription = Text(entry, "name", &device.description);
    device.hasManufacturer = Text(entry, "manufacturer", &device.manufacturer);
    device.hasLocation = Text(entry, "location", &device.location);
    // Three cases: an absent key reads as 0, an unsigned number that fits 32 bits reads as itself,
    // and anything else leaves the property unreadable.
    auto capabilities = entry.find("capabilities");
    if (capabilities == entry.end()) {
      device.hasCapabilities = true;  // a board's own device reports none
    } else if (capabilities->is_number_unsigned() && capabilities->get<uint64_t>() <= 0xFFFFFFFFu) {
      device.hasCapabilities = true;
      device.capabilities = static_cast<DWORD>(capabilities->get<uint64_t>());
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() &&
         plat::EqualsNoCase(std::wstring_view(text).substr(0, prefix.size()), prefix);
}

// The handle is only compared with the live sets, not dereferenced, so a null, invalid or already
// destroyed one simply yields null.
DeviceSet* LookupSet(HDEVINFO handle) {
  auto* set = static_cast<DeviceSet*>(handle);
  return LiveSets().count(set) ? set : nullptr;
}

// The device is found by DevInst alone; the class in the caller's structure is not compared. The
// caller must have filled in cbSize. The result points into the set, so it may be used only while
// TableMutex is held, as another thread could destroy the set afterwards.
const Device* LookupDevice(HDEVINFO handle, PSP_DEVINFO_DATA data) {
  DeviceSet* set = LookupSet(handle);
  if (set == nullptr || data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA))
    return nullptr;
  for (const Device& device : set->devices)
    if (device.devInst == data->DevInst)
      return &device;
  return nullptr;
}

// Copies a text with its terminator into a byte buffer of the caller.
BOOL CopyText(const std::wstring& text, PBYTE buffer, DWORD size, PDWORD required) {
  // Counted in bytes, unlike the character counts of CM_Get_Device_IDW. It is stored before the
  // buffer is checked, so a first call with a null buffer learns the size.
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  if (required != nullptr)
    *required = bytes;
  if (buffer == nullptr || size < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, text.c_str(), bytes);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

// A null class is accepted only together with DIGCF_ALLCLASSES, and with that flag a given class
// is ignored. Other flag bits change nothing here: entries marked as not present have been left
// out already.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND, DWORD flags) {
  try {
    const bool allClasses = (flags & DIGCF_ALLCLASSES) != 0;
    if (classGuid == nullptr && !allClasses) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    // This pointer keeps the description alive while the reference below is in use.
    const std::shared_ptr<const nlohmann::json> sharedDescription =
        plat::SharedMachineDescription();
    const nlohmann::json& description = *sharedDescription;
    // The devices are collected before the lock is taken. USB devices come first, then network
    // devices, and that is the order SetupDiEnumDeviceInfo shows.
    std::vector<Device> candidates = UsbDevices(description);
    for (Device& device : NetworkDevices(description))
      candidates.push_back(std::move(device));
    const std::wstring wanted = enumerator == nullptr ? std::wstring() : std::wstring(enumerator);

    auto set = std::make_unique<DeviceSet>();
    std::lock_guard lock(TableMutex());
    for (Device& device : candidates) {
      if (!allClasses && !(device.classGuid == *classGuid))
        continue;
      // The added backslash makes the match cover the whole enumerator name: "USB" accepts
      // USB\VID_1234 but not USBSTOR\DISK. A null or empty enumerator accepts every device.
      if (!wanted.empty() && !StartsWithNoCase(device.instanceId, wanted + L"\\"))
        continue;
      // Only devices that pass both filters get a number; an id seen in an earlier set gets the
      // same one again.
      device.devInst = NumberOf(device.instanceId);
      set->devices.push_back(std::move(device));
    }
    DeviceSet* handle = set.release();
    LiveSets().insert(handle);
    SetLastError(ERROR_SUCCESS);
    return handle;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
}

// Callers count the index up from 0 until ERROR_NO_MORE_ITEMS. The DevInst stored here is the key
// by which the property calls find the device again.
BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA data) {
  std::lock_guard lock(TableMutex());
  DeviceSet* set = LookupSet(handle);
  if (set == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (index >= set->devices.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->ClassGuid = set->devices[index].classGuid;
  data->DevInst = set->devices[index].devInst;
  data->Reserved = 0;
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD property,
                                       PDWORD regType, PBYTE buffer, DWORD size, PDWORD required) {
  try {
    std::lock_guard lock(TableMutex());
    const Device* device = LookupDevice(handle, data);
    if (device == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const std::wstring* text = nullptr;
    // A known property the device lacks matches no branch and falls through to ERROR_INVALID_DATA
    // at the end, just like an unknown property.
    if (property == SPDRP_DEVICEDESC && device->hasDescription)
      text = &device->description;
    else if (property == SPDRP_MFG && device->hasManufacturer)
      text = &device->manufacturer;
    else if (property == SPDRP_LOCATION_INFORMATION && device->hasLocation)
      text = &device->location;
    if (text != nullptr) {
      // The type is stored before the buffer is checked, so a size query learns it as well.
      if (regType != nullptr)
        *regType = REG_SZ;
      return CopyText(*text, buffer, size, required);
    }
    if (property == SPDRP_CAPABILITIES && device->hasCapabilities) {
      if (regType != nullptr)
        *regType = REG_DWORD;
      if (required != nullptr)
        *required = sizeof(DWORD);
      if (buffer == nullptr || size < sizeof(DWORD)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memcpy(buffer, &device->capabilities, sizeof(DWORD));
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

// Answers the manufacturer key alone. Any other key, or a device without a manufacturer, gives
// ERROR_NOT_FOUND, where the registry property call reports ERROR_INVALID_DATA.
BOOL SetupDiGetDevicePropertyW(HDEVINFO handle, PSP_DEVINFO_DATA data, const DEVPROPKEY* key,
                               DEVPROPTYPE* type, PBYTE buffer, DWORD size, PDWORD required,
                               DWORD flags) {
  try {
    std::lock_guard lock(TableMutex());
    const Device* device = LookupDevice(handle, data);
    if (device == nullptr || key == nullptr || type == nullptr || flags != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // A property key is a format GUID plus a number; both must match, since properties of one
    // group share the GUID.
    if (!(key->fmtid == DEVPKEY_Device_Manufacturer.fmtid) ||
        key->pid != DEVPKEY_Device_Manufacturer.pid || !device->hasManufacturer) {
      SetLastError(ERROR_NOT_FOUND);
      return FALSE;
    }
    *type = DEVPROP_TYPE_STRING;
    return CopyText(device->manufacturer, buffer, size, required);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  DeviceSet* set = nullptr;
  {
    std::lock_guard lock(TableMutex());
    set = LookupSet(handle);
    if (set == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Once erased under the lock, the set can no longer be looked up, and the other calls use a
    // set only while they hold that lock. So nobody is still reading it when it is deleted after
    // the lock is released.
    LiveSets().erase(set);
  }
  delete set;
  return TRUE;
}

// Needs no device set: the number alone finds the id, even after the set that supplied it was
// destroyed.
CONFIGRET CM_Get_Device_IDW(DEVINST device, PWSTR buffer, ULONG length, ULONG flags) {
  if (buffer == nullptr)
    return CR_INVALID_POINTER;
  if (flags != 0)
    return CR_INVALID_FLAG;
  std::lock_guard lock(TableMutex());
  const std::vector<std::wstring>& ids = InstanceIds();
  // Numbers start at 1, and refusing 0 keeps the "device - 1" below from wrapping.
  if (device == 0 || device > ids.size())
    return CR_NO_SUCH_DEVNODE;
  const std::wstring& id = ids[device - 1];
  // The length counts characters and must cover the terminator; a buffer that is too short is left
  // untouched.
  if (id.size() + 1 > length)
    return CR_BUFFER_SMALL;
  std::memcpy(buffer, id.c_str(), (id.size() + 1) * sizeof(wchar_t));
  return CR_SUCCESS;
}
