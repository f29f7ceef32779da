// The record of the deliverable that links this library. Each deliverable's module has its own
// copy (hidden symbols), so several deliverables in one process keep separate logs.
#include "kvlog/deliverable_logger.h"

#include <mutex>

#include "kvlog/log_setup.h"
#include "kvlog/registry_dword.h"

namespace kvlog {

int32_t m_EnableLog = -1;

namespace {

// Constructed and set up ahead of every other static object of the module, so that the module's
// own start-up code already logs to the set-up record.
FileLogger deliverableRecord __attribute__((init_priority(101)));
std::once_flag setUpOnce;

void SetUpDeliverableRecord() {
  initFileLogger(deliverableRecord, kDeliverableLogSettings, &m_EnableLog);
}

struct LoadTimeSetUp {
  LoadTimeSetUp() {
    if (kDeliverableLogSettings.setupTime == SetupTime::LibraryLoad)
      std::call_once(setUpOnce, SetUpDeliverableRecord);
  }
};
LoadTimeSetUp loadTimeSetUp __attribute__((init_priority(102)));

}  // namespace

FileLogger& getFileLogger() {
  std::call_once(setUpOnce, SetUpDeliverableRecord);
  return deliverableRecord;
}

int32_t readRegistryDword(const wchar_t* subKey, const wchar_t* valueName) {
  return readRegistryDword(getFileLogger(), subKey, valueName);
}

int32_t readRegistryDword() {
  return readRegistryDword(kDiagnosisKey, kEnableLogValue);
}

}  // namespace kvlog
