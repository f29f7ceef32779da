// The checks of the maker's two outside services: the hardware-monitor service "kvComSvc" that the
// landing page needs, and the fan-control service that the start-up check starts after running
// the services' setup program. Services are started through the service control manager, never
// through a command interpreter.
#pragma once

#include <cstdint>

namespace boarddesk {

// 1 when the named service runs; starts "kvComSvc" when it is stopped and its program is signed.
int32_t checkIfVmntRun(const wchar_t* serviceName);
uint8_t HasBeenCheckVmntService();
uint8_t IsVmntServiceRun();

// Runs the setup program and starts the fan-control service when no process of it runs.
void CheckServices();

// Whether the service control manager knows the service; the failures are written to the log file.
bool ServiceExists(const wchar_t* serviceName);

}  // namespace boarddesk
