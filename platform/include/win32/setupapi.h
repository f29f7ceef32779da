// SetupAPI's device information sets and the configuration manager's device ids, as the probes
// walk them: the present devices of one enumerator ("USB") or of one device class (network
// adapters), with their registry and device properties. The devices come from the machine
// description ("usb" and "network", machines/README.md). Wide property texts are the caller's
// wchar_t; sizes are bytes of the caller's buffer, as sizeof gives them.
#pragma once

#include "win32/guid.h"
#include "win32/types.h"

typedef void* HDEVINFO;
typedef DWORD DEVINST;
typedef DWORD CONFIGRET;
typedef ULONG DEVPROPTYPE;
typedef ULONG DEVPROPID;

typedef struct _SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DEVINST DevInst;
  ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _DEVPROPKEY {
  GUID fmtid;
  DEVPROPID pid;
} DEVPROPKEY;

#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

#define SPDRP_DEVICEDESC 0x00000000
#define SPDRP_HARDWAREID 0x00000001
#define SPDRP_MFG 0x0000000B
#define SPDRP_LOCATION_INFORMATION 0x0000000D
#define SPDRP_CAPABILITIES 0x0000000F

#define CM_DEVCAP_LOCKSUPPORTED 0x00000001
#define CM_DEVCAP_EJECTSUPPORTED 0x00000002
#define CM_DEVCAP_REMOVABLE 0x00000004
#define CM_DEVCAP_SURPRISEREMOVALOK 0x00000080

#define DEVPROP_TYPE_STRING 0x00000012

#define CR_SUCCESS 0x00000000
#define CR_INVALID_POINTER 0x00000003
#define CR_INVALID_FLAG 0x00000004
#define CR_INVALID_DEVNODE 0x00000005
#define CR_NO_SUCH_DEVNODE 0x0000000D
#define CR_BUFFER_SMALL 0x0000001A

#define MAX_DEVICE_ID_LEN 200

inline constexpr GUID GUID_DEVCLASS_NET = {
    0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_USB = {
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr DEVPROPKEY DEVPKEY_Device_Manufacturer = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 13};

// A set of the present devices ("present": false leaves one out): those of `classGuid` (every
// class with DIGCF_ALLCLASSES), and of the enumerator when one is named (the devices whose
// instance id begins with it and a "\", as "USB\VID_..." does). INVALID_HANDLE_VALUE with
// ERROR_INVALID_PARAMETER for a set that names no class.
KOVO_EXPORT_C HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent,
                                            DWORD flags);
// ERROR_NO_MORE_ITEMS after the last device; `data->cbSize` must be sizeof(SP_DEVINFO_DATA).
KOVO_EXPORT_C BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data);
// REG_SZ texts and the REG_DWORD capabilities. ERROR_INVALID_DATA for a property that the device
// does not have, ERROR_INSUFFICIENT_BUFFER (with the size needed) for a buffer that is too small.
KOVO_EXPORT_C BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA data,
                                                     DWORD property, PDWORD regType, PBYTE buffer,
                                                     DWORD size, PDWORD required);
// DEVPKEY_Device_Manufacturer as DEVPROP_TYPE_STRING; ERROR_NOT_FOUND for another key or a device
// without it.
KOVO_EXPORT_C BOOL SetupDiGetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA data,
                                             const DEVPROPKEY* key, DEVPROPTYPE* type, PBYTE buffer,
                                             DWORD size, PDWORD required, DWORD flags);
KOVO_EXPORT_C BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
// The device instance id, `length` counting the terminator (CR_BUFFER_SMALL when it does not fit).
KOVO_EXPORT_C CONFIGRET CM_Get_Device_IDW(DEVINST device, PWSTR buffer, ULONG length, ULONG flags);
