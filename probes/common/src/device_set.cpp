/*
 * Reads a device's instance id and registry properties through the Windows device calls, reporting
 * failure as false.
 */
#include "probes/device_set.h"

#include <vector>

namespace probes {

// On failure *id keeps its value.
bool DeviceInstanceId(DEVINST device, std::wstring* id) {
  wchar_t buffer[MAX_PATH] = {};
  if (CM_Get_Device_IDW(device, buffer, MAX_PATH, 0) != CR_SUCCESS)
    return false;
  buffer[MAX_PATH - 1] = L'\0';
  id->assign(buffer);
  return true;
}

// The buffer has one character more than the call is told of, and the last is zeroed afterwards,
// so assign finds an end: 200 bytes give 101 two-byte characters. Of a multi-string property only
// the first string is returned, and on failure *text keeps its value.
bool RegistryText(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, size_t bufferBytes,
                  std::wstring* text) {
  std::vector<wchar_t> buffer(bufferBytes / sizeof(wchar_t) + 1, L'\0');
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type,
                                         reinterpret_cast<PBYTE>(buffer.data()),
                                         static_cast<DWORD>(bufferBytes), nullptr))
    return false;
  buffer.back() = L'\0';
  text->assign(buffer.data());
  return true;
}

bool RegistryDword(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, DWORD* value) {
  DWORD type = 0;
  return SetupDiGetDeviceRegistryPropertyW(set, device, property, &type,
                                           reinterpret_cast<PBYTE>(value), sizeof(*value),
                                           nullptr) != FALSE;
}

}  // namespace probes
