// The CPU-identification SDK as its callers bind it: the library's one export "QueryInterface"
// gives each SDK function by its numeric identifier. Texts that the SDK hands out are narrow
// texts in string allocations (BSTR bytes) that the caller frees with SysFreeString.
#pragma once

#include <cstdint>

#include "win32.h"

namespace cpuidsdk {

enum FunctionId : uint32_t {
  kCreateInstance = 0x1001,
  kInit = 0x1002,
  kGetDllVersion = 0x1003,
  kClose = 0x1004,
  kDestroyInstance = 0x1005,
  kRefreshInformation = 0x1006,
  kGetNumberOfDevices = 0x1007,
  kGetDeviceClass = 0x1008,
  kGetDeviceName = 0x1009,
  kGetNumberOfSensors = 0x100A,
  kGetSensorInfo = 0x100B,
  kGetMemoryClockFrequency = 0x100C,
  kGetMemoryType = 0x100D,
  kGetSensorTypeValue = 0x100E,
};

// Init's status codes.
inline constexpr int32_t kStatusOk = 0;
inline constexpr int32_t kStatusDriverError = 2;
inline constexpr int32_t kStatusVirtualMachine = 4;
inline constexpr int32_t kStatusMutexLocked = 8;

using Instance = void*;
using QueryInterfaceFunction = void* (*)(uint32_t functionId);
using CreateInstanceFunction = Instance (*)();
using InitFunction = int32_t (*)(Instance, const char* folder, const char* fileName, int32_t flags,
                                 int32_t* status, int32_t* extendedStatus);
using GetDllVersionFunction = int32_t (*)(Instance, uint32_t* version);
using CloseFunction = void (*)(Instance);
using DestroyInstanceFunction = void (*)(Instance);
using RefreshInformationFunction = void (*)(Instance);
using GetNumberOfDevicesFunction = int32_t (*)(Instance);
using GetDeviceClassFunction = int32_t (*)(Instance, int32_t device);
using GetDeviceNameFunction = BSTR (*)(Instance, int32_t device);
// sensorClass -1: every sensor of the device.
using GetNumberOfSensorsFunction = int32_t (*)(Instance, int32_t device, int32_t sensorClass);
using GetSensorInfoFunction = int32_t (*)(Instance, int32_t device, int32_t sensor,
                                          int32_t sensorClass, uint32_t* id, BSTR* name,
                                          uint32_t* raw, float* value, float* minimum,
                                          float* maximum);
using GetMemoryClockFrequencyFunction = float (*)(Instance);
using GetMemoryTypeFunction = int32_t (*)(Instance);
using GetSensorTypeValueFunction = float (*)(Instance, int32_t sensorId, int32_t* first,
                                             int32_t* second);

}  // namespace cpuidsdk
