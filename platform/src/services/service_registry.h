// A service's configuration as the machine's registry holds it, under
// HKLM\SYSTEM\CurrentControlSet\Services\NAME.
#pragma once

#include <string>
#include <vector>

#include "win32/services.h"

namespace plat::services {

struct ServiceConfig {
  std::wstring name;  // as the caller spelled it; the registry matches it without letter case
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD startType = SERVICE_DEMAND_START;
  DWORD errorControl = SERVICE_ERROR_NORMAL;
  std::wstring imagePath;  // as stored (REG_EXPAND_SZ texts unexpanded)
  std::wstring loadOrderGroup;
  std::vector<std::wstring> dependencies;
  std::wstring startName;  // ObjectName: the account the service runs as
  std::wstring displayName;
};

// False when the name is not one a service can have (empty, too long, with a slash).
bool IsValidServiceName(const wchar_t* name);

// ERROR_SUCCESS, or ERROR_SERVICE_DOES_NOT_EXIST when the registry has no such service.
DWORD ReadServiceConfig(const std::wstring& name, ServiceConfig* config);

}  // namespace plat::services
