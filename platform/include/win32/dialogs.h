// Message boxes of user32. There is no desktop here: each box becomes one line of
// <root>/ui/messageboxes.log ("caption<TAB>text"), which tests and people read as the user would
// have seen it, and the box answers as if its default button were pressed.
#pragma once

#include "win32/types.h"

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_YESNO 0x00000004L
#define MB_ICONERROR 0x00000010L
#define MB_ICONWARNING 0x00000030L
#define MB_ICONINFORMATION 0x00000040L

#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

KOVO_EXPORT_C int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
KOVO_EXPORT_C int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
