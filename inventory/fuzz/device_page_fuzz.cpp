// The local device service's page as any local process could answer it: the check either takes
// the page or refuses it with a reason, and a page it takes reads without fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DevicePage.h"
#include "kvlog/deliverable_logger.h"
#include "kvlog/logger_settings.h"
#include "temp_machine.h"

// The page check writes no log; the logger is only set up should it ever be asked.
constexpr kvlog::LoggerSettings FuzzLogSettings() {
  kvlog::LoggerSettings settings = kvlog::kHwInventoryPluginLogSettings;
  settings.setupTime = kvlog::SetupTime::FirstUse;
  return settings;
}
KVLOG_DELIVERABLE_SETTINGS(FuzzLogSettings());

// The text conversions run on the platform layer, which wants a machine: an empty one, made once
// for the process and removed when it exits (a crashed run's is swept by the next).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static auto* machine = new plat::testing::TempMachine();
  (void)machine;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  std::string reason;
  if (!inventory::DevicePageUsable(body, &reason)) {
    if (reason.empty())
      __builtin_trap();  // a refusal always says why
    return 0;
  }
  std::vector<std::string> values;
  inventory::getInfobyJson(body, "model", &values);
  inventory::getInfobyJson(body, "transfer_mode", &values);
  return 0;
}
