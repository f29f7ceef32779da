// The registry of advapi32 over the machine's hives (files under <root>/registry, safe across
// processes). HKCR is the view of HKLM\SOFTWARE\Classes. HKLM\SOFTWARE seen through the 32-bit
// view (KEY_WOW64_32KEY, or any access of a process marked 32-bit without KEY_WOW64_64KEY) is
// HKLM\SOFTWARE\WOW6432Node. Byte counts of text values count the caller's WCHARs
// (sizeof(WCHAR) bytes each), so `sizeof(buffer)` is always the right size to pass.
#pragma once

#include "win32/types.h"

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))

typedef DWORD REGSAM;
#define DELETE 0x00010000
#define READ_CONTROL 0x00020000
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11
#define REG_QWORD_LITTLE_ENDIAN 11

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_OPTION_VOLATILE 0x00000001
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

// RegGetValueW's flags.
#define RRF_RT_REG_NONE 0x00000001
#define RRF_RT_REG_SZ 0x00000002
#define RRF_RT_REG_EXPAND_SZ 0x00000004
#define RRF_RT_REG_BINARY 0x00000008
#define RRF_RT_REG_DWORD 0x00000010
#define RRF_RT_REG_MULTI_SZ 0x00000020
#define RRF_RT_REG_QWORD 0x00000040
#define RRF_RT_DWORD (RRF_RT_REG_BINARY | RRF_RT_REG_DWORD)
#define RRF_RT_QWORD (RRF_RT_REG_BINARY | RRF_RT_REG_QWORD)
#define RRF_RT_ANY 0x0000ffff
#define RRF_NOEXPAND 0x10000000
#define RRF_ZEROONFAILURE 0x20000000
#define RRF_SUBKEY_WOW6464KEY 0x00010000
#define RRF_SUBKEY_WOW6432KEY 0x00020000

KOVO_EXPORT_C LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired,
                                    PHKEY result);
KOVO_EXPORT_C LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                                      DWORD options, REGSAM desired,
                                      const LPSECURITY_ATTRIBUTES security, PHKEY result,
                                      LPDWORD disposition);
KOVO_EXPORT_C LSTATUS RegCloseKey(HKEY key);
// Every change is on disk when its call returns (the hive file is replaced whole), so a flush
// only checks the handle: ERROR_INVALID_HANDLE for one that is not open.
KOVO_EXPORT_C LSTATUS RegFlushKey(HKEY key);

// A NULL data pointer asks for the size; a buffer too small gives ERROR_MORE_DATA and the size.
KOVO_EXPORT_C LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type,
                                       LPBYTE data, LPDWORD cbData);
KOVO_EXPORT_C LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD flags,
                                   LPDWORD type, PVOID data, LPDWORD cbData);
KOVO_EXPORT_C LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type,
                                     const BYTE* data, DWORD cbData);
KOVO_EXPORT_C LSTATUS RegSetKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type,
                                      LPCVOID data, DWORD cbData);
KOVO_EXPORT_C LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);

// A key that still has subkeys cannot be deleted (ERROR_ACCESS_DENIED), as on Windows.
KOVO_EXPORT_C LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM desired, DWORD reserved);
KOVO_EXPORT_C LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// Deletes the subkey and everything under it (NULL: everything under key itself).
KOVO_EXPORT_C LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);

// cchName counts characters with the terminator on input and without it on output.
KOVO_EXPORT_C LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName,
                                    LPDWORD reserved, LPWSTR keyClass, LPDWORD cchClass,
                                    PFILETIME lastWriteTime);
KOVO_EXPORT_C LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD cchValueName,
                                    LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData);
KOVO_EXPORT_C LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD cchClass,
                                       LPDWORD reserved, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                                       LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                                       LPDWORD maxValueLen, LPDWORD securityDescriptor,
                                       PFILETIME lastWriteTime);
