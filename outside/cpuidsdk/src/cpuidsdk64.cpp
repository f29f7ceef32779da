// cpuidsdk64.dll, the stand-in of the CPU-identification SDK: processors, drives, memory and
// their sensors from machine.json's "cpuidSdk" section, reached through the one export
// "QueryInterface". Every load, instance, initialisation and release is written to
// <root>/cpuidsdk/journal.jsonl, so tests see what the SDK's callers did.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cpuidsdk/sdk_functions.h"
#include "kovo/export.h"
#include "plat/machine.h"

namespace {

using namespace cpuidsdk;

// One reading of a device as the description gives it. GetSensorInfo copies these fields out
// unchanged, and nothing checks that value lies between minimum and maximum.
struct Sensor {
  int32_t sensorClass = 0;
  uint32_t id = 0;
  std::string name;
  uint32_t raw = 0;
  float value = 0, minimum = 0, maximum = 0;
};

// A device is addressed by its position in Sdk::devices and a sensor by its position among the
// sensors of the class asked for, so the order in the description is the order callers see.
struct Device {
  int32_t deviceClass = 0;
  std::string name;  // empty: the SDK has no name for it
  std::vector<Sensor> sensors;
};

// The defaults describe an SDK that initialises well but finds nothing: a nonzero initResult
// counts as success, and -1 marks an unknown memory clock or type. They hold when the description
// has no usable "cpuidSdk" section.
struct Sdk {
  uint32_t version = 0;
  int32_t initResult = 1;
  int32_t initStatus = 0;
  int32_t initExtended = 0;
  float memoryClock = -1.0f;
  int32_t memoryType = -1;
  std::vector<Device> devices;
};

// What an Instance handle points to. The data in sdk stays after Close, so the initialised flag
// alone decides whether the device, sensor and memory queries answer.
struct InstanceState {
  Sdk sdk;
  bool initialised = false;
};

// Appends one JSON object as one line. The file is opened and closed for each entry and written
// with O_APPEND in a single write, so entries go to the end even when several processes share the
// root. Failures are swallowed: without a root or a writable file the SDK call goes on and just
// leaves no entry.
void Journal(const nlohmann::json& entry) {
  std::string root;
  if (!plat::FindMachineRoot(&root))
    return;
  const std::string folder = root + "/cpuidsdk";
  // The error_code overload keeps a failure from throwing; if the folder could not be made, the
  // open below fails and the entry is dropped.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::string line = entry.dump() + "\n";
  const int fd = open((folder + "/journal.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0)
    return;
  ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  close(fd);
}

// Reads a JSON number as T. A missing key or a value of another type, such as the text "5", gives
// the fallback; a number is converted to T without a range check.
template <typename T>
T Member(const nlohmann::json& object, const char* key, T fallback) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number())
    return fallback;
  return found->get<T>();
}

// Gives empty text for a missing key or a value that is no string, which for a device name means
// that it has none.
std::string Text(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Builds a fresh Sdk from the machine description. Parts that are missing or of the wrong type
// keep their defaults. An entry that is not an object is skipped and takes up no index: of three
// entries with a number in the middle, the third becomes device 1.
Sdk ReadSdk() {
  Sdk sdk;
  const nlohmann::json description = plat::MachineDescription();
  auto section = description.find("cpuidSdk");
  if (section == description.end() || !section->is_object())
    return sdk;
  sdk.version = Member<uint32_t>(*section, "version", 0);
  sdk.initResult = Member<int32_t>(*section, "initResult", 1);
  sdk.initStatus = Member<int32_t>(*section, "initStatus", 0);
  sdk.initExtended = Member<int32_t>(*section, "initExtendedStatus", 0);
  sdk.memoryClock = Member<float>(*section, "memoryClock", -1.0f);
  sdk.memoryType = Member<int32_t>(*section, "memoryType", -1);
  auto devices = section->find("devices");
  if (devices == section->end() || !devices->is_array())
    return sdk;
  for (const auto& entry : *devices) {
    if (!entry.is_object())
      continue;
    Device device;
    device.deviceClass = Member<int32_t>(entry, "class", 0);
    device.name = Text(entry, "name");
    auto sensors = entry.find("sensors");
    if (sensors != entry.end() && sensors->is_array()) {
      for (const auto& item : *sensors) {
        if (!item.is_object())
          continue;
        Sensor sensor;
        sensor.sensorClass = Member<int32_t>(item, "class", 0);
        sensor.id = Member<uint32_t>(item, "id", 0);
        sensor.name = Text(item, "name");
        sensor.raw = Member<uint32_t>(item, "raw", 0);
        sensor.value = Member<float>(item, "value", 0);
        sensor.minimum = Member<float>(item, "minimum", 0);
        sensor.maximum = Member<float>(item, "maximum", 0);
        device.sensors.push_back(sensor);
      }
    }
    sdk.devices.push_back(std::move(device));
  }
  return sdk;
}

// A narrow text in a string allocation, as the SDK hands its texts out.
BSTR NarrowString(const std::string& text) {
  // One unit more than the whole units in the text, so the bytes always fit with at least one zero
  // byte after them. With 2-byte units, 5 characters give 5 / 2 + 1 = 3 units, or 6 bytes.
  const UINT units = static_cast<UINT>(text.size() / sizeof(OLECHAR) + 1);
  BSTR string = SysAllocStringLen(nullptr, units);
  if (string == nullptr)
    return nullptr;
  // Without a source text the allocation's contents are not set. units + 1 covers the terminator
  // that SysAllocStringLen adds beyond the requested length.
  std::memset(string, 0, (units + 1) * sizeof(OLECHAR));
  std::memcpy(string, text.data(), text.size());
  return string;
}

// The handle is the bare pointer from CreateInstance. Only null can be told apart here; a handle
// already destroyed cannot.
InstanceState* StateOf(Instance instance) {
  return static_cast<InstanceState*>(instance);
}

// The common gate of the device and sensor queries: null for a null handle, before a successful
// Init, after Close, or for an index out of range. The pointer goes into the instance's own data,
// so it must not be kept across another Init or DestroyInstance.
const Device* DeviceOf(Instance instance, int32_t device) {
  InstanceState* state = StateOf(instance);
  if (state == nullptr || !state->initialised || device < 0 ||
      static_cast<size_t>(device) >= state->sdk.devices.size())
    return nullptr;
  return &state->sdk.devices[static_cast<size_t>(device)];
}

// The sensors of one class of a device, in their order; -1 takes them all.
std::vector<const Sensor*> SensorsOf(const Device& device, int32_t sensorClass) {
  std::vector<const Sensor*> sensors;
  for (const Sensor& sensor : device.sensors)
    if (sensorClass == -1 || sensor.sensorClass == sensorClass)
      sensors.push_back(&sensor);
  return sensors;
}

// The caller owns the instance and gives it back through DestroyInstance. Until Init succeeds, the
// device, sensor and memory queries give their failure values.
Instance CreateInstance() {
  Journal({{"op", "create"}});
  return new InstanceState;
}

// Reads the machine description anew on each call, so a second Init picks up changes and replaces
// the devices. Both status values are written even when initResult is 0, which lets a caller see
// the reason for a failure. The folder, file name and flags are only journaled.
int32_t Init(Instance instance, const char* folder, const char* fileName, int32_t flags,
             int32_t* status, int32_t* extendedStatus) {
  Journal({{"op", "init"},
           {"flags", flags},
           {"folder", folder != nullptr ? folder : ""},
           {"file", fileName != nullptr ? fileName : ""}});
  InstanceState* state = StateOf(instance);
  // The call is journaled before this check, so an Init without an instance shows up too.
  // extendedStatus is left untouched here.
  if (state == nullptr) {
    if (status != nullptr)
      *status = 16;
    return 0;
  }
  state->sdk = ReadSdk();
  if (status != nullptr)
    *status = state->sdk.initStatus;
  if (extendedStatus != nullptr)
    *extendedStatus = state->sdk.initExtended;
  state->initialised = state->sdk.initResult != 0;
  return state->sdk.initResult;
}

// Needs an instance but no successful Init. The version is 0 until Init has read the description,
// and it is still given after Close.
int32_t GetDllVersion(Instance instance, uint32_t* version) {
  InstanceState* state = StateOf(instance);
  if (version != nullptr)
    *version = state != nullptr ? state->sdk.version : 0;
  return state != nullptr ? 1 : 0;
}

// Ends the queries but frees nothing: the instance still has to go through DestroyInstance, and
// Init may open it again.
void Close(Instance instance) {
  Journal({{"op", "close"}});
  if (InstanceState* state = StateOf(instance))
    state->initialised = false;
}

// Works with or without a preceding Close and accepts null, which is journaled as well. The handle
// must not be used afterwards.
void DestroyInstance(Instance instance) {
  Journal({{"op", "destroy"}});
  delete StateOf(instance);
}

// Does nothing, because sensor values are fixed from one Init to the next.
void RefreshInformation(Instance) {}

// -1 means not initialised, while 0 means initialised without devices.
int32_t GetNumberOfDevices(Instance instance) {
  InstanceState* state = StateOf(instance);
  if (state == nullptr || !state->initialised)
    return -1;
  return static_cast<int32_t>(state->sdk.devices.size());
}

// 0 stands both for an unknown device and for one whose description gives no class.
int32_t GetDeviceClass(Instance instance, int32_t device) {
  const Device* found = DeviceOf(instance, device);
  return found != nullptr ? found->deviceClass : 0;
}

// Null covers both an unknown device and one without a name. Any other result is a new allocation
// that the caller frees.
BSTR GetDeviceName(Instance instance, int32_t device) {
  const Device* found = DeviceOf(instance, device);
  if (found == nullptr || found->name.empty())
    return nullptr;
  return NarrowString(found->name);
}

int32_t GetNumberOfSensors(Instance instance, int32_t device, int32_t sensorClass) {
  const Device* found = DeviceOf(instance, device);
  if (found == nullptr)
    return -1;
  return static_cast<int32_t>(SensorsOf(*found, sensorClass).size());
}

// The sensor index counts within sensorClass, so callers must pass the same class here as to
// GetNumberOfSensors. Each output may be null if not wanted. On a return of 0 no output is
// written.
int32_t GetSensorInfo(Instance instance, int32_t device, int32_t sensor, int32_t sensorClass,
                      uint32_t* id, BSTR* name, uint32_t* raw, float* value, float* minimum,
                      float* maximum) {
  const Device* found = DeviceOf(instance, device);
  if (found == nullptr)
    return 0;
  const std::vector<const Sensor*> sensors = SensorsOf(*found, sensorClass);
  if (sensor < 0 || static_cast<size_t>(sensor) >= sensors.size())
    return 0;
  const Sensor& chosen = *sensors[static_cast<size_t>(sensor)];
  if (id != nullptr)
    *id = chosen.id;
  // Each call allocates a new string for the caller to free. A sensor without a name gives an
  // empty string, not null as GetDeviceName does.
  if (name != nullptr)
    *name = NarrowString(chosen.name);
  if (raw != nullptr)
    *raw = chosen.raw;
  if (value != nullptr)
    *value = chosen.value;
  if (minimum != nullptr)
    *minimum = chosen.minimum;
  if (maximum != nullptr)
    *maximum = chosen.maximum;
  return 1;
}

float GetMemoryClockFrequency(Instance instance) {
  InstanceState* state = StateOf(instance);
  return state != nullptr && state->initialised ? state->sdk.memoryClock : -1.0f;
}

int32_t GetMemoryType(Instance instance) {
  InstanceState* state = StateOf(instance);
  return state != nullptr && state->initialised ? state->sdk.memoryType : -1;
}

// Finds the first sensor, in device order, whose id matches once its low 12 bits are cleared: id
// 0x2005 becomes 0x2000 and so matches sensorId 0x2000. A sensorId with any of those low bits set
// matches nothing and gives -1. first and second are set to 0 in every case.
float GetSensorTypeValue(Instance instance, int32_t sensorId, int32_t* first, int32_t* second) {
  if (first != nullptr)
    *first = 0;
  if (second != nullptr)
    *second = 0;
  InstanceState* state = StateOf(instance);
  if (state == nullptr || !state->initialised)
    return -1.0f;
  for (const Device& device : state->sdk.devices)
    for (const Sensor& sensor : device.sensors)
      if ((sensor.id & ~0xFFFu) == static_cast<uint32_t>(sensorId))
        return sensor.value;
  return -1.0f;
}

// The constructor and destructor of the static object below run when the library is loaded and
// unloaded, or at normal process exit, which is how those two events reach the journal.
struct LoadJournal {
  LoadJournal() { Journal({{"op", "load"}}); }
  ~LoadJournal() { Journal({{"op", "unload"}}); }
};
LoadJournal loadJournal;

}  // namespace

// Gives null for an unknown identifier, so callers can test for a function. The void* drops the
// signature: each function here must keep matching its type in sdk_functions.h, since no compiler
// check ties the two together.
KOVO_EXPORT_C void* QueryInterface(uint32_t functionId) {
  switch (functionId) {
    case kCreateInstance:
      return reinterpret_cast<void*>(&CreateInstance);
    case kInit:
      return reinterpret_cast<void*>(&Init);
    case kGetDllVersion:
      return reinterpret_cast<void*>(&GetDllVersion);
    case kClose:
      return reinterpret_cast<void*>(&Close);
    case kDestroyInstance:
      return reinterpret_cast<void*>(&DestroyInstance);
    case kRefreshInformation:
      return reinterpret_cast<void*>(&RefreshInformation);
    case kGetNumberOfDevices:
      return reinterpret_cast<void*>(&GetNumberOfDevices);
    case kGetDeviceClass:
      return reinterpret_cast<void*>(&GetDeviceClass);
    case kGetDeviceName:
      return reinterpret_cast<void*>(&GetDeviceName);
    case kGetNumberOfSensors:
      return reinterpret_cast<void*>(&GetNumberOfSensors);
    case kGetSensorInfo:
      return reinterpret_cast<void*>(&GetSensorInfo);
    case kGetMemoryClockFrequency:
      return reinterpret_cast<void*>(&GetMemoryClockFrequency);
    case kGetMemoryType:
      return reinterpret_cast<void*>(&GetMemoryType);
    case kGetSensorTypeValue:
      return reinterpret_cast<void*>(&GetSensorTypeValue);
    default:
      return nullptr;
  }
}
