// The fan-control service "KovoFanControlService.FanControlManager", registered as its installer
// would: the ProgID's CLSID under HKCR\KovoFanControlService.FanControlManager\CLSID and the
// server under HKCR\CLSID\{...}\LocalServer32, naming the installed module's Windows path.
#pragma once

#include <ostream>
#include <string>

#include "install.h"

namespace kvmachine {

// Does nothing when KovoFanControlService.dll was not installed. Throws Failure with the Win32
// error of a write that fails.
void RegisterFanControlService(const std::string& root, InstallResult& result, std::ostream& out);

}  // namespace kvmachine
