// Known folders, the current folder, environment variables and the shell's path helpers. All
// answer Windows paths on the machine's drives.
#pragma once

#include "win32/types.h"

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PERSONAL 0x0005
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_PROFILE 0x0028
#define CSIDL_SYSTEMX86 0x0029
#define CSIDL_PROGRAM_FILESX86 0x002a
#define CSIDL_PROGRAM_FILES_COMMON 0x002b
#define CSIDL_COMMON_DOCUMENTS 0x002e
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0

// The folder of a CSIDL (CSIDL_FLAG_CREATE creates it); E_INVALIDARG for one that is not known.
KOVO_EXPORT_C HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags,
                                       LPWSTR path);
KOVO_EXPORT_C BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create);

// Both return the length without the terminator, or the size needed (with it) when the buffer
// is too small.
KOVO_EXPORT_C UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
KOVO_EXPORT_C UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
KOVO_EXPORT_C DWORD GetTempPathW(DWORD size, LPWSTR buffer);
KOVO_EXPORT_C DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
KOVO_EXPORT_C BOOL SetCurrentDirectoryW(LPCWSTR path);

// The Windows variables (SystemRoot, windir, ProgramData, ProgramFiles, ProgramFiles(x86),
// APPDATA, LOCALAPPDATA, USERPROFILE, TEMP, TMP, SystemDrive, ALLUSERSPROFILE, PUBLIC,
// USERNAME, COMPUTERNAME) answer the machine's values; other names the process environment.
KOVO_EXPORT_C DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
KOVO_EXPORT_C BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
KOVO_EXPORT_C DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

KOVO_EXPORT_C BOOL PathFileExistsW(LPCWSTR path);
KOVO_EXPORT_C BOOL PathRemoveFileSpecW(LPWSTR path);
// Joins with one backslash; FALSE when the result would not fit in MAX_PATH.
KOVO_EXPORT_C BOOL PathAppendW(LPWSTR path, LPCWSTR more);
KOVO_EXPORT_C LPWSTR PathFindFileNameW(LPCWSTR path);
KOVO_EXPORT_C LPWSTR PathCombineW(LPWSTR destination, LPCWSTR dir, LPCWSTR file);

KOVO_EXPORT_C BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);
KOVO_EXPORT_C BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
