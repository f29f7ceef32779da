// The user-interface subset of user32 for windows that no one sees: window classes, windows per
// thread, message queues (a message sent from another thread is delivered inside the receiver's
// GetMessageW or PeekMessageW, as on Windows), raw input, the display's settings and the touch
// keyboard's input pane. Windows belong to the thread that created them; a thread's windows go
// when it ends.
#pragma once

#include <cstddef>

#include "win32/com.h"
#include "win32/types.h"

// Declares the Win32 windowing, raw-input, display-settings and input-pane interfaces: structures
// with binary layouts, message and flag numbers, and the functions that use them. A window class
// supplies a procedure, CreateWindowExW makes a window of that class, and the creating thread then
// retrieves messages with GetMessageW or PeekMessageW and passes them to DispatchMessageW, which
// calls the procedure. Raw input joins that path as WM_INPUT, whose lParam is the HRAWINPUT to
// hand to GetRawInputData. Field order, widths and numeric values are a binary contract with
// callers, and static_asserts hold three of the record sizes.
struct HRAWINPUT__;
typedef HRAWINPUT__* HRAWINPUT;
struct HMENU__;
typedef HMENU__* HMENU;
struct HICON__;
typedef HICON__* HICON;
// An alias, not a type of its own, so the compiler accepts a cursor where an icon is expected and
// the other way round.
typedef HICON HCURSOR;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;
// Untyped, unlike the handles above: a brush from GetStockObject needs a cast before it can go
// into hbrBackground.
typedef void* HGDIOBJ;
typedef WORD ATOM;
typedef UINT* PUINT;
typedef DWORD_PTR* PDWORD_PTR;

typedef LRESULT(CALLBACK* WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
typedef BOOL(CALLBACK* WNDENUMPROC)(HWND window, LPARAM lParam);

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *PPOINT, *LPPOINT;
typedef POINT POINTL;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *PRECT, *LPRECT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *PMSG, *LPMSG;

// The older class record: it has neither the leading size nor the small icon of WNDCLASSEXW, so
// the two can't be cast to one another.
typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW, *PWNDCLASSW, *LPWNDCLASSW;

typedef struct tagWNDCLASSEXW {
  // Set by the caller to sizeof(WNDCLASSEXW) before registration; it tells the callee which form
  // of the record it was given.
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXW, *PWNDCLASSEXW, *LPWNDCLASSEXW;

// What lParam points to during WM_NCCREATE and WM_CREATE. The fields run nearly opposite to the
// parameters of CreateWindowExW, with cy before cx and y before x, so fill or read them by name.
typedef struct tagCREATESTRUCTW {
  // The last argument of CreateWindowExW, passed through untouched; a window procedure commonly
  // takes its object pointer from here and stores it under GWLP_USERDATA.
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
// Ends a message loop rather than reaching a window procedure: GetMessageW returns 0 on retrieving
// it, with the exit code in wParam.
#define WM_QUIT 0x0012
#define WM_SHOWWINDOW 0x0018
// Arrives before WM_CREATE, and a procedure that returns 0 for it makes window creation fail.
#define WM_NCCREATE 0x0081
// Comes after WM_DESTROY as the window's last message, which makes it the place to release data
// kept under GWLP_USERDATA.
#define WM_NCDESTROY 0x0082
#define WM_INPUT_DEVICE_CHANGE 0x00FE
// wParam tells foreground input (RIM_INPUT) from background input (RIM_INPUTSINK); lParam is the
// HRAWINPUT.
#define WM_INPUT 0x00FF
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_TIMER 0x0113
#define WM_POWERBROADCAST 0x0218
#define WM_DEVICECHANGE 0x0219
#define WM_DISPLAYCHANGE 0x007E
#define WM_WTSSESSION_CHANGE 0x02B1
// Numbers from here to 0x7FFF are private to a window class; those from WM_APP to 0xBFFF are
// private to the application. WM_USER + 1 may therefore mean different things to two classes.
#define WM_USER 0x0400
#define WM_APP 0x8000

// Power broadcasts (wParam of WM_POWERBROADCAST).
#define PBT_APMQUERYSUSPEND 0x0000
#define PBT_APMSUSPEND 0x0004
#define PBT_APMRESUMECRITICAL 0x0006
#define PBT_APMRESUMESUSPEND 0x0007
#define PBT_APMPOWERSTATUSCHANGE 0x000A
#define PBT_APMRESUMEAUTOMATIC 0x0012
// The power-setting record of a power broadcast: the setting, then its data (the frame's
// interfaces carry the same record under the same guard).
#ifndef PBT_POWERSETTINGCHANGE
#define PBT_POWERSETTINGCHANGE 0x8013
// A header with a payload of variable length. Data starts at byte 20 (16 for the GUID, 4 for the
// length), while sizeof is 24 because of tail padding. Size a record as offsetof(Data) +
// DataLength: a 4-byte setting takes 24 bytes, an 8-byte one 28.
typedef struct {
  GUID PowerSetting;
  DWORD DataLength;
  UCHAR Data[1];
} POWERBROADCAST_SETTING, *PPOWERBROADCAST_SETTING;
#endif
// The value a window procedure returns to refuse PBT_APMQUERYSUSPEND; the other power events are
// notices and can't be refused this way.
#define BROADCAST_QUERY_DENY 0x424D5144

// Window and class styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
// Combines to 0x00CF0000. WS_OVERLAPPED is 0 and adds no bit, so it can't be tested for with a
// mask.
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
// The cast turns the unsigned literal into the smallest int, -2147483648, which no real coordinate
// is expected to use.
#define CW_USEDEFAULT (static_cast<int>(0x80000000))
// A special parent value, not a window: passing it to CreateWindowExW makes a message-only window,
// which receives messages but is left out of FindWindowW's search and of broadcasts.
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3)))
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(0xFFFF)))

// ShowWindow commands.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// Window data.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)

// PeekMessageW.
#define PM_NOREMOVE 0x0000
// Without this flag PeekMessageW leaves the message queued, so a loop that peeks with PM_NOREMOVE
// must still retrieve it or it will see the same one again.
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// SendMessageTimeoutW.
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002

// Stock objects, cursors and system colours: handles that only need to be valid.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define COLOR_WINDOW 5
// Carries a 16-bit number in a pointer: 32512 becomes the address 0x7F00. The result is an
// identifier to compare or pass on and must not be read as a string.
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_WAIT MAKEINTRESOURCEW(32514)

#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_TIMEOUT 1460L

// The DWORD cast comes before the widening so that a set top bit isn't sign-extended: l = 0 and h
// = 0x8000 give 0x80000000, not 0xFFFFFFFF80000000.
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))

// Returns 0 on failure. The class must be registered before CreateWindowExW can name it.
KOVO_EXPORT_C ATOM RegisterClassW(const WNDCLASSW* windowClass);
KOVO_EXPORT_C ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
// Destroy the windows of the class first; ERROR_CLASS_HAS_WINDOWS is the error for a class still
// in use.
KOVO_EXPORT_C BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
KOVO_EXPORT_C HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName,
                                   DWORD style, int x, int y, int width, int height, HWND parent,
                                   HMENU menu, HINSTANCE instance, LPVOID parameter);
inline HWND CreateWindowW(LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                          int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                          LPVOID parameter) {
  return CreateWindowExW(0, className, windowName, style, x, y, width, height, parent, menu,
                         instance, parameter);
}
// Only the thread that created the window may destroy it (ERROR_ACCESS_DENIED otherwise).
KOVO_EXPORT_C BOOL DestroyWindow(HWND window);
KOVO_EXPORT_C BOOL IsWindow(HWND window);
KOVO_EXPORT_C BOOL IsWindowVisible(HWND window);
// A window procedure should pass on what it doesn't handle: the default processing accepts
// WM_NCCREATE and turns WM_CLOSE into DestroyWindow.
KOVO_EXPORT_C LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
KOVO_EXPORT_C LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                                      LPARAM lParam);
// Returns the previous value, so 0 can mean either failure or an earlier value of 0; clear the
// last error beforehand to tell them apart.
KOVO_EXPORT_C LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
KOVO_EXPORT_C LONG_PTR GetWindowLongPtrW(HWND window, int index);
// The result says whether the window was visible before, not whether the call succeeded.
KOVO_EXPORT_C BOOL ShowWindow(HWND window, int command);
KOVO_EXPORT_C BOOL ShowWindowAsync(HWND window, int command);
KOVO_EXPORT_C BOOL UpdateWindow(HWND window);
KOVO_EXPORT_C BOOL SetWindowTextW(HWND window, LPCWSTR text);
KOVO_EXPORT_C BOOL SetWindowTextA(HWND window, LPCSTR text);
KOVO_EXPORT_C int GetWindowTextW(HWND window, LPWSTR text, int size);
// Top-level windows of this process; message-only windows are never found.
KOVO_EXPORT_C HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
// The enumeration goes on while the callback returns nonzero; returning FALSE stops it early.
KOVO_EXPORT_C BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam);
KOVO_EXPORT_C BOOL SetForegroundWindow(HWND window);
KOVO_EXPORT_C HWND GetForegroundWindow();
// The return value is the thread's id; the process id goes out through the pointer.
KOVO_EXPORT_C DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
KOVO_EXPORT_C HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
KOVO_EXPORT_C HGDIOBJ GetStockObject(int object);

// Despite the BOOL there are three outcomes: nonzero for a message, 0 for WM_QUIT and -1 for an
// error. A loop should test for > 0, since -1 counts as true.
KOVO_EXPORT_C BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
KOVO_EXPORT_C BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax,
                                UINT remove);
KOVO_EXPORT_C BOOL TranslateMessage(const MSG* message);
KOVO_EXPORT_C LRESULT DispatchMessageW(const MSG* message);
// Queues the message and returns without waiting, so pointers in wParam or lParam must stay valid
// until the receiver has handled it.
KOVO_EXPORT_C BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Returns once the procedure has run. For a window of another thread that happens inside the
// receiver's message retrieval, so a receiver that is itself waiting for the sender leaves both
// stuck.
KOVO_EXPORT_C LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The return value reports only delivery; the procedure's own answer goes to *result, so check the
// return value before reading it.
KOVO_EXPORT_C LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT flags, UINT timeout, PDWORD_PTR result);
KOVO_EXPORT_C BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Affects the calling thread's queue only; another thread has to be asked to call it itself.
KOVO_EXPORT_C void PostQuitMessage(int exitCode);
// The time (GetTickCount) at which the message last retrieved by this thread was posted.
KOVO_EXPORT_C LONG GetMessageTime();

// Raw input.
#define RIM_INPUT 0
#define RIM_INPUTSINK 1
#define RIM_TYPEMOUSE 0
#define RIM_TYPEKEYBOARD 1
#define RIM_TYPEHID 2
#define RID_INPUT 0x10000003
#define RID_HEADER 0x10000005
#define RIDI_PREPARSEDDATA 0x20000005
#define RIDI_DEVICENAME 0x20000007
#define RIDI_DEVICEINFO 0x2000000b
#define RIDEV_REMOVE 0x00000001
#define RIDEV_EXCLUDE 0x00000010
#define RIDEV_PAGEONLY 0x00000020
// Equals RIDEV_EXCLUDE | RIDEV_PAGEONLY, so these three are values of one field and not
// independent bits. Mask with 0xF0 and compare; testing for 0x10 alone would also match
// RIDEV_NOLEGACY.
#define RIDEV_NOLEGACY 0x00000030
#define RIDEV_INPUTSINK 0x00000100
#define RIDEV_CAPTUREMOUSE 0x00000200
// Shares its bit with RIDEV_CAPTUREMOUSE; the registered usage, keyboard or mouse, decides which
// meaning applies.
#define RIDEV_NOHOTKEYS 0x00000200
#define RIDEV_APPKEYS 0x00000400
#define RIDEV_EXINPUTSINK 0x00001000
#define RIDEV_DEVNOTIFY 0x00002000
#define RI_MOUSE_LEFT_BUTTON_DOWN 0x0001
#define RI_MOUSE_LEFT_BUTTON_UP 0x0002
#define RI_MOUSE_RIGHT_BUTTON_DOWN 0x0004
#define RI_MOUSE_RIGHT_BUTTON_UP 0x0008
#define RI_MOUSE_MIDDLE_BUTTON_DOWN 0x0010
#define RI_MOUSE_MIDDLE_BUTTON_UP 0x0020
#define RI_MOUSE_WHEEL 0x0400
#define RI_MOUSE_HWHEEL 0x0800

typedef struct tagRAWINPUTDEVICE {
  USHORT usUsagePage;
  USHORT usUsage;
  DWORD dwFlags;
  // Must be null when RIDEV_REMOVE is given, and must name a window for RIDEV_INPUTSINK.
  HWND hwndTarget;
} RAWINPUTDEVICE, *PRAWINPUTDEVICE, *LPRAWINPUTDEVICE;
typedef const RAWINPUTDEVICE* PCRAWINPUTDEVICE;

typedef struct tagRAWINPUTHEADER {
  DWORD dwType;
  DWORD dwSize;
  HANDLE hDevice;
  WPARAM wParam;
} RAWINPUTHEADER, *PRAWINPUTHEADER;

// Two bytes of padding follow usFlags because the union is aligned to 4. In little-endian order
// ulButtons holds the flags in its low half and the data in its high half: RI_MOUSE_WHEEL with a
// delta of 120 reads as 0x00780400.
typedef struct tagRAWMOUSE {
  USHORT usFlags;
  union {
    ULONG ulButtons;
    struct {
      USHORT usButtonFlags;
      // For wheel events this is a signed delta in an unsigned field: cast it to short, or -120
      // reads as 65416.
      USHORT usButtonData;
    };
  };
  ULONG ulRawButtons;
  LONG lLastX;
  LONG lLastY;
  ULONG ulExtraInformation;
} RAWMOUSE, *PRAWMOUSE;

typedef struct tagRAWKEYBOARD {
  USHORT MakeCode;
  USHORT Flags;
  USHORT Reserved;
  USHORT VKey;
  UINT Message;
  ULONG ExtraInformation;
} RAWKEYBOARD, *PRAWKEYBOARD;

// Holds dwCount reports of dwSizeHid bytes back to back, so bRawData is really dwSizeHid * dwCount
// long: two reports of 8 bytes take 16 bytes from offset 8.
typedef struct tagRAWHID {
  DWORD dwSizeHid;
  DWORD dwCount;
  BYTE bRawData[1];
} RAWHID, *PRAWHID;

// header.dwType selects the union member to read. sizeof is 48 (24 for the header, 24 for the
// mouse, the largest member), but a HID packet can be longer, so ask GetRawInputData for the size
// with a null buffer first.
typedef struct tagRAWINPUT {
  RAWINPUTHEADER header;
  union {
    RAWMOUSE mouse;
    RAWKEYBOARD keyboard;
    RAWHID hid;
  } data;
} RAWINPUT, *PRAWINPUT, *LPRAWINPUT;

typedef struct tagRID_DEVICE_INFO_MOUSE {
  DWORD dwId;
  DWORD dwNumberOfButtons;
  DWORD dwSampleRate;
  BOOL fHasHorizontalWheel;
} RID_DEVICE_INFO_MOUSE;

typedef struct tagRID_DEVICE_INFO_KEYBOARD {
  DWORD dwType;
  DWORD dwSubType;
  DWORD dwKeyboardMode;
  DWORD dwNumberOfFunctionKeys;
  DWORD dwNumberOfIndicators;
  DWORD dwNumberOfKeysTotal;
} RID_DEVICE_INFO_KEYBOARD;

typedef struct tagRID_DEVICE_INFO_HID {
  DWORD dwVendorId;
  DWORD dwProductId;
  DWORD dwVersionNumber;
  USHORT usUsagePage;
  USHORT usUsage;
} RID_DEVICE_INFO_HID;

// The caller sets cbSize to sizeof(RID_DEVICE_INFO) before asking for it, as Windows requires.
typedef struct tagRID_DEVICE_INFO {
  DWORD cbSize;
  DWORD dwType;
  union {
    RID_DEVICE_INFO_MOUSE mouse;
    RID_DEVICE_INFO_KEYBOARD keyboard;
    RID_DEVICE_INFO_HID hid;
  };
} RID_DEVICE_INFO, *PRID_DEVICE_INFO, *LPRID_DEVICE_INFO;

static_assert(sizeof(RAWINPUTHEADER) == 24, "the raw-input header of a 64-bit process");
static_assert(sizeof(RID_DEVICE_INFO) == 32, "the device record that callers size as 32 bytes");

KOVO_EXPORT_C BOOL RegisterRawInputDevices(PCRAWINPUTDEVICE devices, UINT count, UINT size);
KOVO_EXPORT_C UINT GetRegisteredRawInputDevices(PRAWINPUTDEVICE devices, PUINT count, UINT size);
// Returns a byte count, or (UINT)-1 on failure, so compare with that value before using the result
// as a length. headerSize is sizeof(RAWINPUTHEADER).
KOVO_EXPORT_C UINT GetRawInputData(HRAWINPUT input, UINT command, LPVOID data, PUINT size,
                                   UINT headerSize);
// RIDI_DEVICENAME counts its size in characters, RIDI_DEVICEINFO in bytes.
KOVO_EXPORT_C UINT GetRawInputDeviceInfoW(HANDLE device, UINT command, LPVOID data, PUINT size);

// Display settings. The name fields are UTF-16 units, so that the record keeps the 220 bytes
// that callers write into dmSize.
#define ENUM_CURRENT_SETTINGS (static_cast<DWORD>(-1))
#define ENUM_REGISTRY_SETTINGS (static_cast<DWORD>(-2))
#define CCHDEVICENAME 32
#define CCHFORMNAME 32
#define DMDO_DEFAULT 0
#define DMDO_90 1
#define DMDO_180 2
#define DMDO_270 3
#define DM_POSITION 0x00000020L
#define DM_DISPLAYORIENTATION 0x00000080L
#define DM_BITSPERPEL 0x00040000L
#define DM_PELSWIDTH 0x00080000L
#define DM_PELSHEIGHT 0x00100000L
#define DM_DISPLAYFLAGS 0x00200000L
#define DM_DISPLAYFREQUENCY 0x00400000L

// The fields fall on their natural boundaries without padding: the fixed part up to dmFields takes
// 76 bytes, the first union 16, and dmBitsPerPel starts at 168. Four-byte name units would add 128
// bytes.
typedef struct _devicemodeW {
  char16_t dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  // A mask of the DM_ bits that says which of the other fields hold meaningful values.
  DWORD dmFields;
  union {
    struct {
      short dmOrientation;
      short dmPaperSize;
      short dmPaperLength;
      short dmPaperWidth;
      short dmScale;
      short dmCopies;
      short dmDefaultSource;
      short dmPrintQuality;
    };
    // The display's view of the 16 bytes that the printer fields above also occupy; for a screen,
    // read these.
    struct {
      POINTL dmPosition;
      DWORD dmDisplayOrientation;
      DWORD dmDisplayFixedOutput;
    };
  };
  short dmColor;
  short dmDuplex;
  short dmYResolution;
  short dmTTOption;
  short dmCollate;
  char16_t dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  union {
    DWORD dmDisplayFlags;
    DWORD dmNup;
  };
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
} DEVMODEW, *PDEVMODEW, *LPDEVMODEW;

static_assert(sizeof(DEVMODEW) == 220, "the display settings record of Windows");

// The primary display ("\\.\DISPLAY1", or null) of the machine description's "display".
KOVO_EXPORT_C BOOL EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeNumber, DEVMODEW* devMode);

// The touch keyboard's input pane (class FrameworkInputPane), a COM stand-in in the machine.
inline constexpr CLSID CLSID_FrameworkInputPane = {
    0xD5120AA3, 0x46BA, 0x44C5, {0x82, 0x2D, 0xCA, 0x80, 0x92, 0xC1, 0xFC, 0x72}};
// Names the interface to ask for, while the CLSID above names the class to create;
// CoCreateInstance takes both.
inline constexpr IID IID_IFrameworkInputPane = {
    0x5752238B, 0x24F0, 0x495A, {0x82, 0xF1, 0x2F, 0xD5, 0x93, 0x05, 0x67, 0x96}};

// Callers reach these methods by vtable position, after the three slots of IUnknown, so reordering
// or inserting one breaks them. The cookie from either advise call is what Unadvise needs to end
// that registration.
struct IFrameworkInputPane : IUnknown {
  virtual HRESULT Advise(IUnknown* handler, DWORD* cookie) = 0;
  virtual HRESULT AdviseWithHWND(HWND window, IUnknown* handler, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  // The pane's place on the screen; all zero while no touch keyboard is shown.
  virtual HRESULT Location(RECT* rectangle) = 0;

 protected:
  // Protected and non-virtual: callers must use Release instead of delete, and no destructor entry
  // is added to the vtable.
  ~IFrameworkInputPane() = default;
};
