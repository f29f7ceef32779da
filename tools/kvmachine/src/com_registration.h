// COM classes of the installed stand-ins, registered as their installers would: a ProgID's CLSID
// under HKCR\<ProgID>\CLSID and the class's server under HKCR\CLSID\{...}\LocalServer32, naming
// the installed module's Windows path.
#pragma once

#include <ostream>
#include <string>

#include "install.h"

namespace kvmachine {

// The ACPI service "kvbexCom.axdata" when kvbexCom.dll was installed, and its probe class when
// the machine description's acpi.probeClass is true. Throws Failure with the Win32 error of a
// write that fails.
void RegisterAcpiService(const std::string& root, const InstallResult& result, std::ostream& out);

}  // namespace kvmachine
