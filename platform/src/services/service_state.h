// The run states of the machine's services, in <root>/services/state.json, shared by every
// process of the machine. A service that has no entry yet starts from machine.json's "services"
// section (its "state"), else stopped and never started.
#pragma once

#include <functional>
#include <string>

#include "win32/services.h"

namespace plat::services {

#ifndef ERROR_SERVICE_NEVER_STARTED
#define ERROR_SERVICE_NEVER_STARTED 1077L
#endif

struct RunState {
  DWORD state = SERVICE_STOPPED;
  DWORD processId = 0;
  DWORD win32ExitCode = ERROR_SERVICE_NEVER_STARTED;
  DWORD serviceSpecificExitCode = 0;
  DWORD checkPoint = 0;
};

// The state of one service now.
RunState ReadRunState(const std::wstring& name);

// Reads the state, lets `change` change it and writes it back, all under the machine's service
// lock, so two processes never both see a stopped service and both start it. `change` returns
// false to leave the state as it was. Returns whether the state was written.
bool ChangeRunState(const std::wstring& name, const std::function<bool(RunState*)>& change);

}  // namespace plat::services
