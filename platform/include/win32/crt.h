// The C runtime's file and locale calls as the system uses them, on machine paths. A path that is
// a Windows path (a drive letter, or a backslash in it) names a file of the machine's drives; any
// other path is the host's and is used unchanged, so host code of the same process (test programs,
// tools, libraries) is not affected. fopen, remove and setlocale are the C library's own names:
// the layer's take their place where it loads before the C library; those below, in every order.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include "kovo/export.h"
#include "win32/strings.h"

#ifndef STRUNCATE
#define STRUNCATE 80
#endif

#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFREG 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080
#define _S_IEXEC 0x0040

// The times are members st_atim.tv_sec and so on, which st_atime names, as the C library's
// struct stat has them, so that the same spelling works for both.
struct _kovo_crt_time {
  int64_t tv_sec;
};
#ifndef st_atime
#define st_atime st_atim.tv_sec
#define st_mtime st_mtim.tv_sec
#define st_ctime st_ctim.tv_sec
#endif

// 32-bit sizes, 64-bit times: a file of 2 GiB or more fails with EOVERFLOW.
struct _stat64i32 {
  uint32_t st_dev;
  uint16_t st_ino;
  uint16_t st_mode;
  int16_t st_nlink;
  int16_t st_uid;
  int16_t st_gid;
  uint32_t st_rdev;
  int32_t st_size;
  struct _kovo_crt_time st_atim;
  struct _kovo_crt_time st_mtim;
  struct _kovo_crt_time st_ctim;
};
struct _stat64 {
  uint32_t st_dev;
  uint16_t st_ino;
  uint16_t st_mode;
  int16_t st_nlink;
  int16_t st_uid;
  int16_t st_gid;
  uint32_t st_rdev;
  int64_t st_size;
  struct _kovo_crt_time st_atim;
  struct _kovo_crt_time st_mtim;
  struct _kovo_crt_time st_ctim;
};

// 0 and the file's facts, or -1 with errno (ENOENT for a missing file or folder). st_mode holds
// _S_IFDIR or _S_IFREG, _S_IREAD, _S_IWRITE unless the file is read-only, and _S_IEXEC for
// programs (.exe, .com, .bat, .cmd) and folders, repeated in the group and other bits.
KOVO_EXPORT_C int _stat64i32(const char* path, struct _stat64i32* facts);
KOVO_EXPORT_C int _wstat64i32(const wchar_t* path, struct _stat64i32* facts);
KOVO_EXPORT_C int _stat64(const char* path, struct _stat64* facts);
KOVO_EXPORT_C int _wstat64(const wchar_t* path, struct _stat64* facts);

// Modes are the C library's ("r", "w+", "ab", ...) with Windows' extra letters: "t" and the
// hints "N", "S", "R", "T", "D" are accepted and mean nothing here; "ccs=" encodings are refused
// (EINVAL) rather than writing bytes in another encoding than the caller expects.
KOVO_EXPORT_C FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
// 0 and the stream in *file, or the errno value with *file null. EINVAL for a null argument.
KOVO_EXPORT_C errno_t fopen_s(FILE** file, const char* path, const char* mode);
KOVO_EXPORT_C errno_t _wfopen_s(FILE** file, const wchar_t* path, const wchar_t* mode);
KOVO_EXPORT_C int _wremove(const wchar_t* path);

// The conversions of the current C runtime locale (setlocale). `converted` counts the terminator.
// A null destination asks for the size. Too small a destination gives ERANGE and an empty text,
// or with count _TRUNCATE as much as fits and STRUNCATE; an invalid sequence gives EILSEQ.
KOVO_EXPORT_C errno_t mbstowcs_s(size_t* converted, wchar_t* destination, size_t destinationCount,
                                 const char* source, size_t count);
KOVO_EXPORT_C errno_t wcstombs_s(size_t* converted, char* destination, size_t destinationCount,
                                 const wchar_t* source, size_t count);

// setlocale also takes Windows' locale names: "chs", "CHS", "Chinese_China.936", ".936" and
// "chinese-simplified" choose the Simplified-Chinese code page (936) for the multibyte calls
// (mbstowcs, wcstombs and the _s forms), "cht" and ".950" the Traditional one, ".1252" and
// "English_United States.1252" the Western one, ".UTF-8" and "" UTF-8 (the machine's ANSI code
// page). The answer is the Windows name ("Chinese (Simplified)_China.936"). "C" is the C
// library's own again.
