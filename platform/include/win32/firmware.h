// Firmware tables of the machine. 'RSMB' answers the raw SMBIOS data: an 8-byte header
// (calling-method byte, SMBIOS major and minor version, DMI revision, u32 table length) followed
// by the structure table (plat/smbios.h).
#pragma once

#include "win32/types.h"

#define RSMB_PROVIDER_SIGNATURE 0x52534D42u

// Copies the table when it fits and returns its size; with a null or too small buffer it copies
// nothing and returns the size needed. 0 with ERROR_NOT_FOUND when the machine has no such table,
// ERROR_INVALID_FUNCTION for a provider other than 'RSMB'.
KOVO_EXPORT_C UINT GetSystemFirmwareTable(DWORD firmwareTableProviderSignature,
                                          DWORD firmwareTableID, PVOID firmwareTableBuffer,
                                          DWORD bufferSize);
