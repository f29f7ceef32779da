// Power plans (schemes) and the user environment block. The machine's plans come from
// machine.json's "powerPlans"; the active plan is the machine's state in <root>/power/, so a
// switch made by one process is seen by every other, and each switch is journaled.
#pragma once

#include "win32/registry.h"
#include "win32/types.h"

// The standard plans of every Windows machine.
inline constexpr GUID GUID_TYPICAL_POWER_SAVINGS = {
    0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};
inline constexpr GUID GUID_MAX_POWER_SAVINGS = {
    0xA1841308, 0x3541, 0x4FAB, {0xBC, 0x81, 0xF7, 0x15, 0x56, 0xF2, 0x0B, 0x4A}};
inline constexpr GUID GUID_MIN_POWER_SAVINGS = {
    0x8C5E7FDA, 0xE8BF, 0x4A96, {0x9A, 0x85, 0xA6, 0xE2, 0x3A, 0x8C, 0x63, 0x5C}};

// *activePolicyGuid receives a LocalAlloc block to free with LocalFree. Fails with
// ERROR_FILE_NOT_FOUND when the machine has no active plan.
KOVO_EXPORT_C DWORD PowerGetActiveScheme(HKEY userRootPowerKey, GUID** activePolicyGuid);
// ERROR_FILE_NOT_FOUND for a plan that the machine does not have; the active plan stays.
KOVO_EXPORT_C DWORD PowerSetActiveScheme(HKEY userRootPowerKey, const GUID* schemeGuid);

// A Unicode block (NAME=VALUE strings, each terminated, the block by an empty one) for
// CreateProcessW with CREATE_UNICODE_ENVIRONMENT: the machine's system variables, the user's
// when a token is given, and this process's own on top when `inherit` is set. Free it with
// DestroyEnvironmentBlock.
KOVO_EXPORT_C BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit);
KOVO_EXPORT_C BOOL DestroyEnvironmentBlock(LPVOID environment);
