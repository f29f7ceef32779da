// Set up on first use, rotating over ten slots in "ALL", as a library loaded per call does.
#include "kvlog/logger_settings.h"

KVLOG_DELIVERABLE_SETTINGS(kvlog::kPanelHwInfoLogSettings);
