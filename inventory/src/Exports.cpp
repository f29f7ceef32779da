// The exports of HwInventoryPlugin.dll: the plug-in object and the interface version.
#include "HwInventoryPlugin.h"
#include "kovo/export.h"
#include "kvlog/deliverable_logger.h"
#include "kvlog/logger_settings.h"

// The module's log record; a program that links the plug-in's code in process sets its own.
KVLOG_DELIVERABLE_SETTINGS(kvlog::kHwInventoryPluginLogSettings);

KOVO_EXPORT_C IZHFLibrary* QueryLibrary(uint32_t inUserSession) {
  try {
    return static_cast<IZHFPlugin*>(new CHwInventoryPlugin(inUserSession));
  } catch (...) {
    return nullptr;
  }
}

KOVO_EXPORT_C uint32_t QueryInterfaceVersion() {
  return 0x50001;
}
