// Files and folders of kernel32, on the machine's drives.
#pragma once

#include "win32/handles.h"
#include "win32/types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_READ_DATA 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_READ_ATTRIBUTES 0x0080

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
// A hint only: the file is read from start to end.
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
// Opens a link itself rather than what it points to.
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

// The structure stays incomplete here, so callers can pass a pointer, normally null, but cannot
// create one from this header.
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  // The size is (high << 32) | low, widened to 64 bits before the shift: high 1 and low 5 make
  // 4294967301 bytes.
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  // The bare name without its folder; a caller joins it to the folder of the search pattern before
  // opening the file.
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard } GET_FILEEX_INFO_LEVELS;
typedef enum _FINDEX_INFO_LEVELS { FindExInfoStandard, FindExInfoBasic } FINDEX_INFO_LEVELS;
typedef enum _FINDEX_SEARCH_OPS {
  FindExSearchNameMatch,
  FindExSearchLimitToDirectories,
  FindExSearchLimitToDevices
} FINDEX_SEARCH_OPS;
#define FIND_FIRST_EX_CASE_SENSITIVE 0x00000001
#define FIND_FIRST_EX_LARGE_FETCH 0x00000002

KOVO_EXPORT_C HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                 LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                                 DWORD flagsAndAttributes, HANDLE templateFile);
KOVO_EXPORT_C HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                 LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                                 DWORD flagsAndAttributes, HANDLE templateFile);
// Synchronous only: an OVERLAPPED argument is refused with ERROR_INVALID_PARAMETER.
KOVO_EXPORT_C BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                            LPOVERLAPPED overlapped);
KOVO_EXPORT_C BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                             LPOVERLAPPED overlapped);
KOVO_EXPORT_C DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
KOVO_EXPORT_C BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPointer,
                                    DWORD method);
KOVO_EXPORT_C DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
KOVO_EXPORT_C BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
KOVO_EXPORT_C BOOL SetEndOfFile(HANDLE file);
KOVO_EXPORT_C BOOL FlushFileBuffers(HANDLE file);
// What the open file is: its attributes, times, size, how many names it has and its identity.
KOVO_EXPORT_C BOOL GetFileInformationByHandle(HANDLE file,
                                              LPBY_HANDLE_FILE_INFORMATION information);
// What a handle is open on: a file or folder (FILE_TYPE_DISK), a console or other character
// device (FILE_TYPE_CHAR), a pipe or socket (FILE_TYPE_PIPE). FILE_TYPE_UNKNOWN with
// ERROR_INVALID_HANDLE for a handle that is no file's.
KOVO_EXPORT_C DWORD GetFileType(HANDLE file);
// The process's standard input, output or error as a file handle, the same one on every call;
// null, without an error, when the process has no such stream.
KOVO_EXPORT_C HANDLE GetStdHandle(DWORD stdHandle);

KOVO_EXPORT_C BOOL CopyFileW(LPCWSTR existing, LPCWSTR newFile, BOOL failIfExists);
KOVO_EXPORT_C BOOL MoveFileW(LPCWSTR existing, LPCWSTR newFile);
// MOVEFILE_WRITE_THROUGH returns once the new name is on the disk.
KOVO_EXPORT_C BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newFile, DWORD flags);
KOVO_EXPORT_C BOOL DeleteFileW(LPCWSTR fileName);
KOVO_EXPORT_C BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
KOVO_EXPORT_C BOOL RemoveDirectoryW(LPCWSTR path);

// "*" and "?" in the last component, matched without regard to letter case; "." and ".." are
// listed for folders, as on Windows.
KOVO_EXPORT_C HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
KOVO_EXPORT_C HANDLE FindFirstFileExW(LPCWSTR fileName, FINDEX_INFO_LEVELS infoLevel,
                                      LPVOID findData, FINDEX_SEARCH_OPS searchOp,
                                      LPVOID searchFilter, DWORD additionalFlags);
// FALSE ends the listing; ERROR_NO_MORE_FILES tells the normal end from a real failure.
KOVO_EXPORT_C BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW findData);
// Search handles are closed here, not with CloseHandle.
KOVO_EXPORT_C BOOL FindClose(HANDLE find);

// A link is reported with FILE_ATTRIBUTE_REPARSE_POINT beside the attributes of what it names.
KOVO_EXPORT_C DWORD GetFileAttributesW(LPCWSTR fileName);
KOVO_EXPORT_C BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel,
                                        LPVOID information);
KOVO_EXPORT_C BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes);
// Returns the length without the terminator on success, but the size needed with it when the
// buffer is too small: for "C:\a", 4 or 5. A result not below size therefore means that the buffer
// holds no usable path. *filePart points into buffer, so it lives no longer than that.
KOVO_EXPORT_C DWORD GetFullPathNameW(LPCWSTR fileName, DWORD size, LPWSTR buffer, LPWSTR* filePart);
