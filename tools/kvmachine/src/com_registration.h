// COM classes of the installed stand-ins, registered as their installers would: a ProgID's CLSID
// under HKCR\<ProgID>\CLSID and the class's server under HKCR\CLSID\{...}\LocalServer32, naming
// the installed module's Windows path.
#pragma once

#include <ostream>
#include <string>

#include "install.h"

namespace kvmachine {

// The installed copy of `fileName`, or null when this install did not place it.
const InstalledFile* FindInstalledFile(const InstallResult& result, const std::string& fileName);

// Registers `progId` as the class `clsid` served by the module at the Windows path `server`.
// Throws Failure with the Win32 error of a write that fails.
void RegisterLocalServer(const std::wstring& progId, const std::wstring& clsid,
                         const std::wstring& server);
// Names `server` as the local server of `clsid` alone, for a class that has no ProgID.
void RegisterClassServer(const std::wstring& clsid, const std::wstring& server);

// The ACPI service "kvbexCom.axdata" when kvbexCom.dll was installed, and its probe class when
// the machine description's acpi.probeClass is true. Throws Failure with the Win32 error of a
// write that fails.
void RegisterAcpiService(const std::string& root, InstallResult& result, std::ostream& out);

}  // namespace kvmachine
