// The exports of SmartTuneLib.dll, as its caller declares them. The caller runs `initialize`, one
// operation and `unInitialize` for each request, on one thread.
#pragma once

#include <cstdint>

namespace smarttune {

// The item types that every export takes.
enum TuneItemType : int32_t {
  kPhysicalCore = 0,
  kAiFan = 1,
  kAiOverclock = 2,
  kCpuTemperature = 3,  // a support answer only
  kPboEnhancement = 4,
};

}  // namespace smarttune

using SmartTuneInitializeFunction = bool (*)();
using SmartTuneSupportFunction = bool (*)(int32_t type);
using SmartTuneItemFunction = bool (*)(int32_t type, int32_t* value);
