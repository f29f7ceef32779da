// The logging context of the hardware-monitor side (the service check and the monitor clients):
// the host's log callback, its context and the plug-in, handed over by the landing-page command.
// Lines are dropped while no callback is set.
#pragma once

#include <cstdint>

#include "frame/zhf_callbacks.h"

namespace boarddesk {

void SetMonitorLogContext(ZHFLogCallback callback, void* context, IZHFLibrary* plugin);
void MonitorLog(uint32_t level, const wchar_t* format, ...);

}  // namespace boarddesk
