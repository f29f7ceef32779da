// Loading modules as kernel32 does. Every module is opened with RTLD_NOW | RTLD_LOCAL, so two
// modules that carry a copy of the same code keep their own copies and singletons. A module that
// exports DllMain gets DLL_PROCESS_ATTACH on its first load and DLL_PROCESS_DETACH on its last
// FreeLibrary. A bare name is looked for in the folder of the executable, then the System32
// folder, the Windows folder, the current folder and the folders of PATH.
#pragma once

#include "win32/types.h"

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
typedef BOOL(WINAPI* PDLL_MAIN)(HINSTANCE instance, DWORD reason, LPVOID reserved);

// ERROR_MOD_NOT_FOUND when no file is found, ERROR_BAD_EXE_FORMAT when it is not a module,
// ERROR_DLL_INIT_FAILED when its DllMain refuses.
KOVO_EXPORT_C HMODULE LoadLibraryW(LPCWSTR fileName);
KOVO_EXPORT_C HMODULE LoadLibraryA(LPCSTR fileName);
KOVO_EXPORT_C HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);
KOVO_EXPORT_C BOOL FreeLibrary(HMODULE module);
// ERROR_PROC_NOT_FOUND for a name the module does not export.
KOVO_EXPORT_C FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// NULL asks for the executable; a name matches a loaded module's file name, with or without
// ".dll" and without regard to letter case.
KOVO_EXPORT_C HMODULE GetModuleHandleW(LPCWSTR moduleName);
KOVO_EXPORT_C HMODULE GetModuleHandleA(LPCSTR moduleName);
KOVO_EXPORT_C BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
// The Windows path of the module (NULL: of the executable). Returns the length copied; when the
// buffer is too small the path is cut, terminated, and ERROR_INSUFFICIENT_BUFFER is set.
KOVO_EXPORT_C DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
KOVO_EXPORT_C DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
KOVO_EXPORT_C BOOL SetDllDirectoryW(LPCWSTR path);

// Casts an exported function to the type that the caller knows it has.
template <typename Function>
Function ProcAs(FARPROC proc) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(proc));
}
