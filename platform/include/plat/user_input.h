// What the machine's input devices and display do, fed in by the host stand-in (zhfhost's
// --replay and --display-change) and by tests: raw-input devices and their records, the display's
// orientation, and where the touch keyboard's input pane is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kovo/export.h"
#include "win32/user.h"

namespace plat {

struct RawInputDevice {
  HANDLE handle = nullptr;
  std::wstring name;       // as RIDI_DEVICENAME answers it
  RID_DEVICE_INFO info{};  // as RIDI_DEVICEINFO answers it (cbSize is set by the layer)
};

// Adds or replaces the device with that handle.
KOVO_EXPORT void AddRawInputDevice(const RawInputDevice& device);

// One RAWINPUT record (its header's dwType and hDevice set; dwSize and wParam are filled in),
// posted as WM_INPUT to the window registered for its usage, as the raw-input thread of Windows
// does. Returns the ids of the deliveries (none when no window registered for it), for
// WaitRawInputHandled.
KOVO_EXPORT std::vector<uint64_t> DeliverRawInput(const std::vector<uint8_t>& record);
// Waits until each delivered WM_INPUT has been dispatched (or its window or thread has gone);
// false after `milliseconds` of real time.
KOVO_EXPORT bool WaitRawInputHandled(const std::vector<uint64_t>& deliveries,
                                     uint32_t milliseconds);

// The display's current mode, from machine.json's "display" changed by SetDisplayOrientation;
// false when the machine describes no display.
struct DisplayMode {
  DWORD width = 0;
  DWORD height = 0;
  DWORD bitsPerPixel = 32;
  DWORD frequency = 60;
  DWORD orientation = DMDO_DEFAULT;
};
KOVO_EXPORT bool CurrentDisplayMode(DisplayMode* mode);
// Turns the display of every process of the machine (kept in <root>/display/state.json): width
// and height swap between the landscape (0, 2) and portrait (1, 3) orientations.
KOVO_EXPORT bool SetDisplayOrientation(DWORD orientation, DisplayMode* mode);

// The input pane's rectangle (all zero while no touch keyboard is shown), kept for the machine
// in <root>/display/input-pane.json, else machine.json's "display.inputPane".
KOVO_EXPORT RECT InputPaneLocation();
KOVO_EXPORT bool SetInputPaneLocation(const RECT& location);

}  // namespace plat
