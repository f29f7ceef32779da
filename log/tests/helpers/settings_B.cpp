// Set up while it loads, under its own name in the inventory folder, as a probe library does.
#include "kvlog/logger_settings.h"

KVLOG_DELIVERABLE_SETTINGS(kvlog::ProbeLogSettings(L"LoggingModuleB"));
