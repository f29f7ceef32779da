// The CPU-identification SDK client's process-wide state, shared by its life cycle and its walk.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "cpuidsdk/sdk_functions.h"
#include "frame/zhf_callbacks.h"
#include "win32.h"

class BaseZHFPlugin;
class KovoValueSet;

namespace boarddesk::cpuz {

// The vendor's wrapper: the instance and one slot per bound function; an empty slot answers the
// operation's default without reaching the library.
struct CPUIDSDK {
  cpuidsdk::Instance instance = nullptr;
  cpuidsdk::CreateInstanceFunction createInstance = nullptr;
  cpuidsdk::InitFunction init = nullptr;
  cpuidsdk::GetDllVersionFunction getDllVersion = nullptr;
  cpuidsdk::CloseFunction close = nullptr;
  cpuidsdk::DestroyInstanceFunction destroyInstance = nullptr;
  cpuidsdk::RefreshInformationFunction refreshInformation = nullptr;
  cpuidsdk::GetNumberOfDevicesFunction getNumberOfDevices = nullptr;
  cpuidsdk::GetDeviceClassFunction getDeviceClass = nullptr;
  cpuidsdk::GetDeviceNameFunction getDeviceName = nullptr;
  cpuidsdk::GetNumberOfSensorsFunction getNumberOfSensors = nullptr;
  cpuidsdk::GetSensorInfoFunction getSensorInfo = nullptr;
  cpuidsdk::GetMemoryClockFrequencyFunction getMemoryClockFrequency = nullptr;
  cpuidsdk::GetMemoryTypeFunction getMemoryType = nullptr;
  cpuidsdk::GetSensorTypeValueFunction getSensorTypeValue = nullptr;

  void Bind(HMODULE library);
  uint32_t Version() const;
  int32_t DeviceCount() const { return getNumberOfDevices ? getNumberOfDevices(instance) : -1; }
  int32_t DeviceClass(int32_t d) const { return getDeviceClass ? getDeviceClass(instance, d) : 0; }
  int32_t SensorCount(int32_t d, int32_t sensorClass) const {
    return getNumberOfSensors ? getNumberOfSensors(instance, d, sensorClass) : -1;
  }
  float MemoryClock() const {
    return getMemoryClockFrequency ? getMemoryClockFrequency(instance) : -1.0f;
  }
  int32_t MemoryType() const { return getMemoryType ? getMemoryType(instance) : -1; }
};

struct State {
  // Overlapping requests would free the SDK under each other: one walk at a time.
  std::mutex walk;
  ZHFLogCallback log = nullptr;
  void* context = nullptr;
  BaseZHFPlugin* plugin = nullptr;
  HMODULE m_hDLL = nullptr;
  CPUIDSDK* m_pSDK = nullptr;
  HANDLE mMutexLock = nullptr;
  bool mProgressLogOn = true;
  bool mHWMonitorDone = false;
  uint32_t mHWMonitorRuns = 0;
  bool mHasSameDevice = false;
  uint32_t mSameDeviceCount = 0;
};

State& Client();

// A line straight to the host log callback.
void Log(uint32_t level, const wchar_t* format, ...);
// A progress line: written only while the progress log is on.
void Progress(const wchar_t* format, ...);

void HWMonitor(std::string dataType, std::string dataParam, KovoValueSet* out);

}  // namespace boarddesk::cpuz
