// The walk of the CPU-identification SDK's devices and sensors into the landing page's tree:
// one child per device class, inside it one per sensor class, inside that one per sensor.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "CpuidSdkClient.h"
#include "CpuidSdkState.h"
#include "frame/kovo_value_set.h"

namespace boarddesk::cpuz {
namespace {

constexpr size_t kDeviceNameBytes = 512;
// The limits count a terminator: 256 allows 255 characters of device name and 128 allows 127 bytes
// of sensor name.
constexpr size_t kDeviceNameCharacters = 256;
constexpr size_t kSensorNameBytes = 128;
constexpr size_t kSensorNameTextCharacters = 512;
// This is 2 to the power 32. A minimum at or above it means that no minimum is given; its negative
// serves as the lower bound for usable voltages and temperatures.
constexpr float kNoMinimum = 4294967296.0f;

struct SensorClass {
  int32_t code;
  const char* name;
};

// The walk visits the classes in this order. The quoted name is both the key in the tree and the
// text dataParam has to equal, so a request for fans passes 'Fan' with its single quotes.
constexpr SensorClass kLoopTable[] = {
    {0x1000, "Voltage"},    {0x2000, "Temperature"},  {0x3000, "Fan"},
    {0x4000, "Current"},    {0x5000, "Power"},        {0x6000, "FAN(PWM)"},
    {0x7000, "Pump(PWM)"},  {0x8000, "WaterLevel"},   {0x9000, "Position"},
    {0xA000, "Capacity"},   {0xB000, "CaseOpen"},     {0xC000, "Level"},
    {0xD000, "Counter"},    {0xE000, "Utilization"},  {0xF000, "ClockSpeed"},
    {0x10000, "BandWidth"}, {0x11000, "PerfLimiter"},
};

// The name is the device's key in the tree and the text compared with dataType. All unlisted codes
// share "Unknown", so such devices are treated as devices of one class.
const char* DeviceClassName(int32_t code) {
  switch (code) {
    case 4:
      return "Processor";
    case 16:
      return "HDD";
    case 32:
      return "Adapter";
    case 128:
      return "Battery";
    case 0x400:
      return "Mainboard";
    case 0x800:
      return "Memory";
    case 0x1000:
      return "PSU";
    case 0x4000:
      return "WATERCOOLER";
    default:
      return "Unknown";
  }
}

std::string Quoted(const std::string& name) {
  return "'" + name + "'";
}

std::wstring Wide(const std::string& text) {
  return plat::FromUtf8(text);
}

// The SDK's narrow text out of its string allocation, at most `capacity` - 1 bytes; the
// allocation is freed.
std::string TakeNarrow(BSTR text, size_t capacity) {
  // A null string yields an empty name and leaves nothing to free.
  if (text == nullptr)
    return std::string();
  // The string holds narrow bytes, so its length is taken in bytes from the allocation's own
  // length prefix rather than in wide characters.
  const size_t bytes = SysStringByteLen(text);
  const char* data = reinterpret_cast<const char*>(text);
  size_t length = 0;
  // Stops at the first zero byte, at the end of the allocation or at `capacity` - 1, whichever
  // comes first.
  while (length < bytes && length + 1 < capacity && data[length] != '\0')
    ++length;
  // The bytes are copied before the allocation they lie in is freed.
  std::string narrow(data, length);
  SysFreeString(text);
  return narrow;
}

// getSensorInfo fills the fields through pointers. Each sensor starts with a new record, so no
// value carries over from the sensor before.
struct SensorRecord {
  uint32_t id = 0;
  std::string name;
  uint32_t raw = 0;
  float value = 0, minimum = 0, maximum = 0;
};

// Minimum and maximum are written as a pair or not at all, and the minimum alone decides. The
// front end has to cope with both keys missing.
void Standard(const SensorRecord& record, KovoValueSet* set) {
  set->SetUInt("id", record.id);
  set->SetString("name", Wide(record.name).c_str());
  set->SetDouble("value", record.value);
  if (record.minimum < kNoMinimum) {
    set->SetDouble("minValue", record.minimum);
    set->SetDouble("MaxValue", record.maximum);
  }
}

// Chooses by sensor class which keys a sensor gets and which readings count as valid. A rejected
// reading leaves the child empty, but DumpSensorsInfo has already created and listed it, so a
// listed sensor may have no "value".
void ReadSensorValues(uint32_t, uint32_t sensorClass, const SensorRecord& record,
                      KovoValueSet* set) {
  const State& state = Client();
  switch (sensorClass) {
    case 0x1000:
      if (record.value > -kNoMinimum)
        Standard(record, set);
      break;
    case 0x2000:
      if (record.value > -kNoMinimum) {
        set->SetUInt("id", record.id);
        std::wstring name = Wide(record.name);
        // Sensors of the second device of a class get " #1" and those of the third " #2". The
        // first device's names stay bare.
        if (state.mHasSameDevice)
          name += L" #" + std::to_wstring(state.mSameDeviceCount);
        set->SetString("name", name.c_str());
        // The Celsius values carry an added 0.5, while Fahrenheit is computed from the unshifted
        // reading: 45.0 gives 45.5 and 113.
        set->SetDouble("value_C", static_cast<double>(record.value) + 0.5);
        set->SetDouble("value_F", static_cast<double>(record.value) * 1.8 + 32);
        if (record.minimum < kNoMinimum) {
          set->SetDouble("minValue_C", static_cast<double>(record.minimum) + 0.5);
          set->SetDouble("minValue_F", static_cast<double>(record.minimum) * 1.8 + 32);
          set->SetDouble("MaxValue_C", static_cast<double>(record.maximum) + 0.5);
          set->SetDouble("MaxValue_F", static_cast<double>(record.maximum) * 1.8 + 32);
        }
      }
      break;
    case 0x3000:
    case 0x4000:
    case 0x5000:
    case 0x6000:
    case 0xA000:
    case 0xE000:
    case 0xF000:
      // A reading of -1 is dropped, while -0.4 is cut to 0 and kept with its original value.
      if (RoundToInt(record.value) >= 0)
        Standard(record, set);
      break;
    case 0x9000:
    case 0xC000:
      // Position and level accept any reading, negative ones included.
      Standard(record, set);
      break;
    case 0xB000:
    case 0xD000:
      // These two classes report the raw integer instead of the float value, and no minimum or
      // maximum.
      set->SetUInt("id", record.id);
      set->SetString("name", Wide(record.name).c_str());
      set->SetDouble("value", static_cast<double>(record.raw));
      break;
    default:
      // Reached by the table's classes 0x7000, 0x8000, 0x10000 and 0x11000. They report the raw
      // integer and write minimum and maximum without the kNoMinimum test.
      set->SetUInt("id", record.id);
      set->SetString("name", Wide(record.name).c_str());
      set->SetDouble("value", static_cast<double>(record.raw));
      set->SetDouble("minValue", record.minimum);
      set->SetDouble("MaxValue", record.maximum);
      break;
  }
  // Splits the id into 4, 6, 10 and 12 bits from the top. An id of 0x12345678 prints as 0x1, 0x8,
  // 0x345 and 0x678.
  std::printf(">>> cpu: 0x%X, type: 0x%X, class: 0x%X, id: 0x%X\n", record.id >> 28,
              (record.id >> 22) & 0x3F, (record.id >> 12) & 0x3FF, record.id & 0xFFF);
  int32_t first = 0, second = 0;
  float reading = -1.0f;
  // The query uses the id with its low 12 bits cleared. Its result goes to standard output only
  // and doesn't change the tree; -1 is printed when the slot is empty.
  if (state.m_pSDK != nullptr && state.m_pSDK->getSensorTypeValue != nullptr)
    reading = state.m_pSDK->getSensorTypeValue(
        state.m_pSDK->instance, static_cast<int32_t>(record.id & ~0xFFFu), &first, &second);
  std::printf(">>> %d, %d, %f\n", first, second, static_cast<double>(reading));
}

// How many of the list's entries "0" to last-1 hold `text`.
int32_t CountEntries(const KovoValueSet* list, int32_t last, const std::wstring& text) {
  int32_t count = 0;
  for (int32_t j = 0; j < last; ++j)
    if (list->GetWString(std::to_string(j)).find(text) != std::wstring::npos)
      ++count;
  return count;
}

// Returns the fallback both when the key is missing and when its value can't be read as an
// integer.
int32_t StoredInt(const KovoValueSet* set, const char* key, int32_t fallback) {
  const ZHFValue* value = set->GetValue(key);
  int32_t number = fallback;
  if (value == nullptr || !value->ReadInt(&number))
    return fallback;
  return number;
}

// Adds one device's sensors of one class to `classSet`: a child for each sensor, the
// "sensor_className" list from running index to child key, and the total in "sensor_num". When the
// class already has an earlier device, the new sensors are appended behind the existing ones.
void DumpSensorsInfo(uint32_t d, int32_t sensorCount, uint32_t sensorClass,
                     KovoValueSet* classSet) {
  State& state = Client();
  Progress(L"[BOARDDESK][DumpSensorsInfo] process 1-1, start dump sensor info...\n");
  // A later device continues the existing list. If the earlier devices had no sensors of this
  // class there is no list yet, and one is created.
  KovoValueSet* list = state.mHasSameDevice ? classSet->GetChild("sensor_className") : nullptr;
  if (list == nullptr)
    list = classSet->CreateChild("sensor_className");
  for (int32_t i = 0; i < sensorCount; ++i) {
    SensorRecord record;
    BSTR name = nullptr;
    if (state.m_pSDK->getSensorInfo == nullptr ||
        !state.m_pSDK->getSensorInfo(
            state.m_pSDK->instance, static_cast<int32_t>(d), i, static_cast<int32_t>(sensorClass),
            &record.id, &name, &record.raw, &record.value, &record.minimum, &record.maximum)) {
      // A failed call may still have allocated a name, which is freed here. The skipped sensor
      // leaves a gap in the list and is still counted in "sensor_num", so readers must expect
      // missing indexes.
      if (name != nullptr)
        SysFreeString(name);
      continue;
    }
    record.name = TakeNarrow(name, kSensorNameBytes);
    const std::string quoted = Quoted(record.name);
    std::string key;
    int32_t index = i;
    if (!state.mHasSameDevice) {
      // Equal names within one device are told apart by a counter. Three sensors called Core
      // become 'Core', 'Core' #0-1 and 'Core' #0-2, as the count of listed entries containing
      // 'Core' grows from 1 to 2.
      if (classSet->GetChild(quoted) == nullptr)
        key = quoted;
      else
        key = quoted + " #0-" + std::to_string(CountEntries(list, i, Wide(quoted)));
    } else {
      const std::string base = quoted + " #" + std::to_string(state.mSameDeviceCount);
      const int32_t c = CountEntries(list, i, Wide(base));
      key = c >= 1 ? base + "-" + std::to_string(c) : base;
      // "sensor_num" is updated only after the loop, so here it still holds the count of the
      // earlier devices. With 5 stored, this device's sensor 2 is listed at index 7.
      const int32_t stored = StoredInt(classSet, "sensor_num", 0);
      if (stored < 0)
        Log(2, L"[BOARDDESK][DumpSensorsInfo] hasSameDevice but get the last sensorNum fail !!!\n");
      else
        index = stored + i;
    }
    // Created before the key is listed, so the list never names a child that could not be made.
    KovoValueSet* sensorSet = classSet->CreateChild(key);
    if (sensorSet == nullptr)
      continue;  // a key longer than the wire allows
    list->SetWString(std::to_string(index), Wide(key));
    ReadSensorValues(d, sensorClass, record, sensorSet);
  }
  // The first device sets the count and later ones add to it: 5 sensors and then 3 give 8.
  if (!state.mHasSameDevice) {
    classSet->SetInt("sensor_num", sensorCount);
  } else {
    const int32_t stored = StoredInt(classSet, "sensor_num", 0);
    // The class has no earlier sensors to add to, so the count starts with this device.
    if (stored < 1) {
      Log(4, L"[BOARDDESK][DumpSensorsInfo] hasSameDevice but get the last sensorNum fail !!!\n");
      classSet->SetInt("sensor_num", sensorCount);
    } else {
      classSet->SetInt("sensor_num", stored + sensorCount);
    }
  }
}

// Adds the memory clock as an extra sensor called "memory #k" under 'ClockSpeed', once for each
// memory device walked. It uses the duplicate flag and count that WalkDevice has just set, so it
// has to run before the next device. It does not look at dataParam, so the entry appears even when
// another sensor class was asked for.
void MemoryClockEntry(KovoValueSet* out) {
  State& state = Client();
  Progress(L"[BOARDDESK][HWMonitor] process 6-0\n");
  KovoValueSet* memory = out->GetChild("Memory");
  if (memory == nullptr)
    memory = out->CreateChild("Memory");
  KovoValueSet* clock = memory->GetChild("'ClockSpeed'");
  const float frequency = state.m_pSDK->MemoryClock();
  const int32_t type = state.m_pSDK->MemoryType();
  // Taken for a second or later memory device once the clock entry exists. The second device has k
  // = 1, so it adds "memory #1" and sets "sensor_num" to 2.
  if (clock != nullptr && state.mHasSameDevice) {
    Progress(L"[BOARDDESK][HWMonitor] process 6-1, memory, HasSameDevice");
    const uint32_t k = state.mSameDeviceCount;
    const std::string name = "memory #" + std::to_string(k);
    KovoValueSet* entry = clock->CreateChild(name);
    entry->SetUInt("id", k);
    entry->SetWString("name", Wide(name));
    entry->SetDouble("value", frequency);
    entry->SetInt("type", type);
    clock->SetInt("sensor_num", static_cast<int32_t>(k + 1));
    KovoValueSet* list = clock->GetChild("sensor_className");
    if (list == nullptr)
      list = clock->CreateChild("sensor_className");
    list->SetWString(std::to_string(k), Wide(name));
  } else {
    Progress(L"[BOARDDESK][HWMonitor] process 6-1, memory, !mHasSameDevice");
    // With no earlier entry to extend, the numbering starts at "memory #0".
    clock = memory->CreateChild("'ClockSpeed'");
    KovoValueSet* entry = clock->CreateChild("memory #0");
    entry->SetUInt("id", 0);
    entry->SetWString("name", L"memory #0");
    entry->SetDouble("value", frequency);
    entry->SetInt("type", type);
    clock->SetInt("sensor_num", 1);
    clock->CreateChild("sensor_className")->SetWString("0", L"memory #0");
  }
  Progress(
      L"[BOARDDESK][HWMonitor] process 6-1, memory, mHasSameDevice = %ls, "
      L"GetMemoryClockFrequency(): %f, type : %d\n",
      state.mHasSameDevice ? L"true" : L"false", static_cast<double>(frequency), type);
}

// The device steps; false when the walk ends here.
bool WalkDevice(int32_t d, const std::string& dataType, const std::string& dataParam,
                std::vector<std::string>& deviceClassList, KovoValueSet* out) {
  State& state = Client();
  CPUIDSDK& sdk = *state.m_pSDK;
  const std::string className = DeviceClassName(sdk.DeviceClass(d));
  const std::string quotedClass = Quoted(className);
  Progress(L"[BOARDDESK][HWMonitor] process 3-1\n");
  // Count and flag live in the shared state and describe the current device only, so they are
  // reset before the earlier devices are compared. With Processor, Memory, Memory, Memory the last
  // device gets a count of 2.
  state.mSameDeviceCount = 0;
  state.mHasSameDevice = false;
  for (int32_t j = 0; j < d && static_cast<size_t>(j) < deviceClassList.size(); ++j) {
    if (deviceClassList[static_cast<size_t>(j)] == quotedClass) {
      ++state.mSameDeviceCount;
      state.mHasSameDevice = true;
    }
  }
  // The list is indexed by device number and filled before the dataType filter. Devices that are
  // filtered out still count, so the suffix numbers don't depend on the filter.
  if (deviceClassList.size() <= static_cast<size_t>(d))
    deviceClassList.resize(static_cast<size_t>(d) + 1);
  deviceClassList[static_cast<size_t>(d)] = quotedClass;
  Progress(L"[BOARDDESK][HWMonitor] process 3-2\n");
  // The set is logged once, at the last device, when every class is known. The text begins with a
  // comma because each entry brings its own.
  if (d == sdk.DeviceCount() - 1) {
    std::string set;
    for (const std::string& entry : deviceClassList)
      if (!entry.empty())
        set += ", " + entry;
    Log(4, L"[BOARDDESK][HWMonitor] The Devices Set is = %ls\n", Wide(set).c_str());
  }
  Progress(L"[BOARDDESK][HWMonitor] process 3-3\n");
  // An empty dataType ends the walk at the first device. mHWMonitorDone then stays false and
  // loadCPUzInfo unloads the SDK.
  if (dataType.empty())
    return false;
  // dataType is compared with the bare class name, such as Processor, while dataParam is compared
  // with a quoted one. Returning true moves on to the next device.
  if (dataType != "All" && dataType != className)
    return true;

  std::wstring deviceName;
  BSTR name = sdk.getDeviceName != nullptr ? sdk.getDeviceName(sdk.instance, d) : nullptr;
  if (name != nullptr) {
    deviceName = Wide(TakeNarrow(name, kDeviceNameBytes));
    if (deviceName.size() >= kDeviceNameCharacters)
      deviceName.resize(kDeviceNameCharacters - 1);
  } else {
    // Without a name from the SDK the device number stands in: device 3 becomes "Device 3".
    deviceName = L"Device " + std::to_wstring(d);
  }
  Progress(L"[BOARDDESK][HWMonitor] process 3-4\n");
  const std::wstring wideClass = Wide(className);
  Progress(
      L"[BOARDDESK][HWMonitor] process 3-5, device_Index= [%d], Device class: %s, Name: %s, "
      L"Sensors: %d\n",
      d, wideClass.c_str(), deviceName.c_str(), sdk.SensorCount(d, -1));
  // All devices of a class share one child. If `out` already held that child before this walk, the
  // flag is set although the count is 0, and the sensors get the suffix #0.
  KovoValueSet* deviceSet = out->GetChild(className);
  if (deviceSet == nullptr)
    deviceSet = out->CreateChild(className);
  else
    state.mHasSameDevice = true;
  Progress(L"[BOARDDESK][HWMonitor] process 3-6\n");
  int32_t counted = 0;
  for (const SensorClass& entry : kLoopTable) {
    const std::string quoted = Quoted(entry.name);
    if (dataParam != "All" && dataParam != quoted)
      continue;
    const int32_t count = sdk.SensorCount(d, entry.code);
    // Skips classes without sensors, so they get no child. An unbound count function answers -1
    // and ends up here as well.
    if (count <= 0)
      continue;
    Progress(
        L"[BOARDDESK][HWMonitor] process 4-1, device_Index= [%d], LoopTable[i].sensorClass = "
        L"[%d], Sensors: %d\n",
        d, entry.code, count);
    // Counts sensor classes, not single sensors. A device with three temperatures and two fans
    // adds 2 to "sensorCount".
    ++counted;
    KovoValueSet* classSet = deviceSet->GetChild(quoted);
    if (classSet == nullptr)
      classSet = deviceSet->CreateChild(quoted);
    DumpSensorsInfo(static_cast<uint32_t>(d), count, static_cast<uint32_t>(entry.code), classSet);
    Progress(L"[BOARDDESK][HWMonitor] process 4-2\n");
  }
  int32_t total = counted;
  if (state.mHasSameDevice) {
    // Adds to the total of the earlier devices: 2 classes and then 3 give 5, while
    // "LastSingleSensorCount" keeps this device's 3.
    total = StoredInt(deviceSet, "sensorCount", 0) + counted;
    Progress(
        L"[BOARDDESK][HWMonitor] process 4-3, Device class: %s, Name: %s, totoalSensorCount: %d\n",
        wideClass.c_str(), deviceName.c_str(), total);
    // The devices' names are collected in one text, separated by " , " and cut to 511 characters.
    std::wstring joined = deviceSet->GetWString("sensorName") + L" , " + deviceName;
    if (joined.size() >= kSensorNameTextCharacters)
      joined.resize(kSensorNameTextCharacters - 1);
    deviceSet->SetString("sensorName", joined.c_str());
    Progress(
        L"[BOARDDESK][HWMonitor] process 4-4, Device class: %s, Name: %s, totoalSensorCount: %d\n",
        wideClass.c_str(), deviceName.c_str(), total);
  } else {
    deviceSet->SetString("sensorName", deviceName.c_str());
    Progress(
        L"[BOARDDESK][HWMonitor] process 4-5, Device class: %s, Name: %s, totoalSensorCount: %d\n",
        wideClass.c_str(), deviceName.c_str(), total);
  }
  deviceSet->SetString("sensorClassName", wideClass.c_str());
  deviceSet->SetInt("sensorCount", total);
  deviceSet->SetInt("LastSingleSensorCount", counted);
  Progress(
      L"[BOARDDESK][HWMonitor] process 5-1, Device class: %s, Name: %s, totoalSensorCount: %d\n",
      wideClass.c_str(), deviceName.c_str(), total);
  if (className == "Memory")
    MemoryClockEntry(out);
  Progress(L"[BOARDDESK][HWMonitor] process 7-1, NumberOfDevices = %d, finish index = %d",
           sdk.DeviceCount(), d);
  return true;
}

}  // namespace

// Refreshes the SDK and walks its devices in order, all within one request. loadCPUzInfo must hold
// the walk lock, since this uses the shared state and the wrapper without locking. It reports
// success through mHWMonitorDone only.
void HWMonitor(std::string dataType, std::string dataParam, KovoValueSet* out) {
  State& state = Client();
  if (state.m_pSDK == nullptr) {
    Log(2, L"[BOARDDESK][HWMonitor] Fail... the m_pSDK is null !!!\n");
    return;
  }
  try {
    CPUIDSDK& sdk = *state.m_pSDK;
    Progress(L"[BOARDDESK][HWMonitor] process 0, CPUZ SDK version = [%x]\n", sdk.Version());
    if (sdk.refreshInformation != nullptr)
      sdk.refreshInformation(sdk.instance);
    // The devices are read after the second refresh, one second after the first, so a request
    // takes at least that long while it holds the walk lock.
    Sleep(1000);
    if (sdk.refreshInformation != nullptr)
      sdk.refreshInformation(sdk.instance);
    Log(4, L"[BOARDDESK][HWMonitor] The total device count is = %d\n", sdk.DeviceCount());
    Progress(L"[BOARDDESK][HWMonitor] process 2, start get device\n");
    std::vector<std::string> deviceClassList;
    // The device count is asked for again at each step. An unbound function answers -1, in which
    // case no device is visited.
    for (int32_t d = 0; d < sdk.DeviceCount(); ++d)
      if (!WalkDevice(d, dataType, dataParam, deviceClassList, out))
        return;
    // Reached only when no device ended the walk early; this is what keeps the SDK loaded for the
    // next request.
    state.mHWMonitorDone = true;
    ++state.mHWMonitorRuns;
    // The counter has just been raised, so the first complete walk already turns the progress
    // lines off.
    if (state.mHWMonitorRuns >= 1)
      state.mProgressLogOn = false;
    Log(4, L"[BOARDDESK][HWMonitor][Cpuz] END cpuz hwMonitor,  ==========");
    std::printf("%s\n", std::string(79, '=').c_str());
  } catch (const std::exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    Log(2, L" [BOARDDESK][HwMonitor] error!!   error = %ls", message.c_str());
    // Turns the progress lines back on so that the next request logs its steps in detail.
    // mHWMonitorDone is normally still false here, and the caller then unloads the SDK.
    state.mProgressLogOn = true;
  }
}

}  // namespace boarddesk::cpuz
