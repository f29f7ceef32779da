// Processes: start (never through a shell), wait, exit codes, the command line and its splitting,
// Toolhelp snapshots. Programs of the machine are host executables with Windows names; a child
// gets the machine of its parent.
#pragma once

#include "win32/handles.h"
#include "win32/types.h"

#define CREATE_NEW_CONSOLE 0x00000010
#define CREATE_NO_WINDOW 0x08000000
#define DETACHED_PROCESS 0x00000008
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define NORMAL_PRIORITY_CLASS 0x00000020

#define PROCESS_TERMINATE 0x0001
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define PROCESS_ALL_ACCESS 0x1FFFFF

#define STARTF_USESHOWWINDOW 0x00000001
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// When applicationName is NULL the program is the first word of commandLine. The words of
// commandLine reach the child's argv split by CommandLineToArgvW's rules.
KOVO_EXPORT_C BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                                  LPSECURITY_ATTRIBUTES processAttributes,
                                  LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                                  DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                                  LPSTARTUPINFOW startupInfo,
                                  LPPROCESS_INFORMATION processInformation);
// The user-token form: the token is not used, every process of the machine runs as its one user.
KOVO_EXPORT_C BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                                        LPSECURITY_ATTRIBUTES processAttributes,
                                        LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                                        DWORD creationFlags, LPVOID environment,
                                        LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                        LPPROCESS_INFORMATION processInformation);
// A process ended by a signal reports 0xC0000000 | the signal number.
KOVO_EXPORT_C BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
KOVO_EXPORT_C BOOL TerminateProcess(HANDLE process, UINT exitCode);
KOVO_EXPORT_C HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
KOVO_EXPORT_C HANDLE GetCurrentProcess();
KOVO_EXPORT_C DWORD GetCurrentProcessId();
KOVO_EXPORT_C DWORD GetProcessId(HANDLE process);
KOVO_EXPORT_C BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exeName,
                                              PDWORD size);
// TRUE in *wow64 for a process marked 32-bit (plat::SetProcessIs32Bit).
KOVO_EXPORT_C BOOL IsWow64Process(HANDLE process, PBOOL wow64);
KOVO_EXPORT_C __attribute__((noreturn)) void ExitProcess(UINT exitCode);

// The command line of this process as Windows would have it: the program's Windows path, quoted
// when needed, then the arguments.
KOVO_EXPORT_C LPWSTR GetCommandLineW();
// Windows' splitting rules (quotes, backslashes before quotes). Free the result with LocalFree.
KOVO_EXPORT_C LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argc);
KOVO_EXPORT_C HANDLE LocalFree(HANDLE memory);

#define SEE_MASK_DEFAULT 0x00000000
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_FLAG_NO_UI 0x00000400
#define SEE_MASK_NOASYNC 0x00000100

// hInstApp (and ShellExecuteW's result) when the start fails.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31
#define ERROR_NO_ASSOCIATION 1155L

typedef struct _SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;

// Starts the program lpFile (only programs: there is no file association here) with
// lpParameters split as a command line. hInstApp is greater than 32 on success.
KOVO_EXPORT_C BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);
KOVO_EXPORT_C HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file,
                                      LPCWSTR parameters, LPCWSTR directory, INT showCmd);

#define TH32CS_SNAPPROCESS 0x00000002
#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24L
#endif
typedef struct tagPROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
} PROCESSENTRY32W, *LPPROCESSENTRY32W;

// The processes of the host, each with the file name of its executable. Process32FirstW/NextW
// want dwSize >= sizeof(PROCESSENTRY32W) (else ERROR_BAD_LENGTH) and end with ERROR_NO_MORE_FILES.
KOVO_EXPORT_C HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
KOVO_EXPORT_C BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
KOVO_EXPORT_C BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
