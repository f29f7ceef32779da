// System message texts (FormatMessageW) and the local heap whose blocks the system hands out.
#pragma once

#include <stdarg.h>

#include "kovo/export.h"
#include "win32/types.h"

typedef HANDLE HLOCAL;

#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)

// Blocks of the local heap. A moveable block is a fixed one here: its handle is its address.
// LocalFree (declared with CommandLineToArgvW) frees every block that the layer hands out.
KOVO_EXPORT_C HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SUBLANG_ENGLISH_US 0x01
#define MAKELANGID(primary, sub) ((static_cast<WORD>(sub) << 10) | static_cast<WORD>(primary))

#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_RESOURCE_LANG_NOT_FOUND 15100L

// The text of a message: the system's message table (FROM_SYSTEM), the table of a module
// (FROM_HMODULE: the system modules that the layer stands for, "winhttp.dll" among them, share
// the system's table; other modules have none), or `source` itself (FROM_STRING). Inserts "%1"
// to "%99" take their argument from `arguments` (a va_list*, or a DWORD_PTR array with
// ARGUMENT_ARRAY), formatted as "!s!" (wide text) unless a printf format follows in "!...!";
// "%n" is a line break, "%0" ends the text without one, "%%", "%.", "%!", "% ", "%t" and "%r"
// give the character. A width in the low byte breaks lines at that width; MAX_WIDTH_MASK keeps
// the text on one line. The messages are in US English: languages other than neutral, the
// defaults and 1033 give ERROR_RESOURCE_LANG_NOT_FOUND. Returns the length of the text without
// its terminator; 0 with ERROR_MR_MID_NOT_FOUND for an unknown message and
// ERROR_INSUFFICIENT_BUFFER when `size` (characters, or the least size with ALLOCATE_BUFFER, when
// `buffer` receives a LocalAlloc block to free with LocalFree) is too small.
KOVO_EXPORT_C DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                                   LPWSTR buffer, DWORD size, va_list* arguments);
