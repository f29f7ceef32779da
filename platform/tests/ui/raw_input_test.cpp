// Raw input and the display: registrations by usage, the record and device queries with the size
// protocols that callers rely on, and the display's settings from the machine description.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "plat/user_input.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

// Makes a handle from a plain number; the tests only compare such handles or look them up.
HANDLE Device(uintptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

// Builds the bytes of one record: the header followed by the mouse part. `dwSize` stays zero, and
// the test below expects the received record to have it filled in.
std::vector<uint8_t> MouseRecord(HANDLE device, USHORT buttons, LONG x) {
  RAWINPUT input{};
  input.header.dwType = RIM_TYPEMOUSE;
  input.header.hDevice = device;
  input.data.mouse.usButtonFlags = buttons;
  input.data.mouse.lLastX = x;
  const size_t size = sizeof(RAWINPUTHEADER) + sizeof(RAWMOUSE);
  std::vector<uint8_t> bytes(size);
  std::memcpy(bytes.data(), &input, size);
  return bytes;
}

struct Received {
  UINT size = 0;
  RAWINPUT input{};
  WPARAM kind = 0;
};
// Filled by InputProcedure while the test dispatches messages on its own thread, so it needs no
// lock. It outlives a single run, which is why the test clears it first.
std::vector<Received> g_received;

LRESULT CALLBACK InputProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_INPUT)
    return DefWindowProcW(window, message, wParam, lParam);
  Received got;
  got.kind = wParam;
  UINT size = 0;
  auto input = reinterpret_cast<HRAWINPUT>(lParam);
  // With a null buffer the call returns 0 and stores the needed size, which the last read below
  // relies on.
  EXPECT_EQ(GetRawInputData(input, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)), 0u);
  got.size = size;
  UINT small = 4;
  EXPECT_EQ(GetRawInputData(input, RID_INPUT, &got.input, &small, sizeof(RAWINPUTHEADER)),
            static_cast<UINT>(-1));
  // The header size must match exactly: RAWINPUTHEADER has 24 bytes in a 64-bit build, and 16 is
  // its 32-bit size. The refused calls must leave `size` usable for the read that follows.
  EXPECT_EQ(GetRawInputData(input, RID_INPUT, &got.input, &size, 16), static_cast<UINT>(-1));
  EXPECT_EQ(GetRawInputData(input, RID_INPUT, &got.input, &size, sizeof(RAWINPUTHEADER)), size);
  g_received.push_back(got);
  return 0;
}

}  // namespace

TEST(RawInput, RecordsReachTheRegisteredWindowWithTheirDevices) {
  // A window class can be registered only once under a name, so the static keeps the atom if the
  // test is repeated in the same process.
  static const ATOM registered = [] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &InputProcedure;
    windowClass.lpszClassName = L"KovoRawInputTest";
    return RegisterClassW(&windowClass);
  }();
  ASSERT_NE(registered, 0);
  g_received.clear();
  HWND window = CreateWindowExW(0, L"KovoRawInputTest", L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);

  // A sink needs its window; a refused call registers nothing.
  RAWINPUTDEVICE devices[2] = {{0x01, 0x02, RIDEV_INPUTSINK | RIDEV_DEVNOTIFY, window},
                               {0x0D, 0x05, RIDEV_INPUTSINK, nullptr}};
  // The first entry is valid and the second is a sink without a window. The count of zero below
  // shows that the valid one was not registered either.
  EXPECT_FALSE(RegisterRawInputDevices(devices, 2, sizeof(RAWINPUTDEVICE)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  UINT count = 0;
  EXPECT_EQ(GetRegisteredRawInputDevices(nullptr, &count, sizeof(RAWINPUTDEVICE)), 0u);
  EXPECT_EQ(count, 0u);
  // One byte less than the real structure size is refused as well.
  EXPECT_FALSE(RegisterRawInputDevices(devices, 1, sizeof(RAWINPUTDEVICE) - 1));
  ASSERT_TRUE(RegisterRawInputDevices(devices, 1, sizeof(RAWINPUTDEVICE)));

  plat::RawInputDevice mouse;
  mouse.handle = Device(0x10041);
  mouse.name = L"\\\\?\\HID#VID_1234&PID_0001#mouse";
  mouse.info.dwType = RIM_TYPEMOUSE;
  plat::AddRawInputDevice(mouse);

  // No one registered for keyboards: nothing is delivered.
  std::vector<uint8_t> keyboard = MouseRecord(Device(0x10043), 0, 0);
  // Only the type is changed; the body remains mouse data, which does not matter because no window
  // receives it.
  reinterpret_cast<RAWINPUTHEADER*>(keyboard.data())->dwType = RIM_TYPEKEYBOARD;
  EXPECT_TRUE(plat::DeliverRawInput(keyboard).empty());

  const std::vector<uint64_t> first = plat::DeliverRawInput(MouseRecord(mouse.handle, 1, 0));
  // This record has no device and moves by 5, which tells it apart from the first when the
  // received ones are compared.
  const std::vector<uint64_t> second = plat::DeliverRawInput(MouseRecord(nullptr, 0, 5));
  ASSERT_EQ(first.size(), 1u);
  MSG message;
  // InputProcedure runs inside this loop. Waiting before it would block the thread that has to
  // handle the records.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&message);
  EXPECT_TRUE(plat::WaitRawInputHandled(first, 1000));
  EXPECT_TRUE(plat::WaitRawInputHandled(second, 1000));

  ASSERT_EQ(g_received.size(), 2u);
  EXPECT_EQ(g_received[0].size, sizeof(RAWINPUTHEADER) + sizeof(RAWMOUSE));
  // The window is created without WS_VISIBLE and gets its input as a sink, which `wParam` reports.
  EXPECT_EQ(g_received[0].kind, static_cast<WPARAM>(RIM_INPUTSINK));
  EXPECT_EQ(g_received[0].input.header.hDevice, mouse.handle);
  EXPECT_EQ(g_received[0].input.header.dwSize, g_received[0].size);
  EXPECT_EQ(g_received[0].input.data.mouse.usButtonFlags, 1);
  EXPECT_EQ(g_received[1].input.header.hDevice, nullptr);
  EXPECT_EQ(g_received[1].input.data.mouse.lLastX, 5);

  // A dispatched record is gone.
  UINT size = 0;
  // The id returned by the delivery doubles as the record's handle, and after dispatch even a size
  // query on it fails.
  EXPECT_EQ(GetRawInputData(reinterpret_cast<HRAWINPUT>(first[0]), RID_INPUT, nullptr, &size,
                            sizeof(RAWINPUTHEADER)),
            static_cast<UINT>(-1));

  // Device name in characters, device record in bytes with its cbSize set.
  UINT characters = 0;
  EXPECT_EQ(GetRawInputDeviceInfoW(mouse.handle, RIDI_DEVICENAME, nullptr, &characters), 0u);
  // The needed length includes the terminator.
  EXPECT_EQ(characters, mouse.name.size() + 1);
  std::vector<wchar_t> name(characters);
  // A separate variable, so that `characters` still holds the full length for the call that
  // succeeds.
  UINT tooFew = characters - 1;
  EXPECT_EQ(GetRawInputDeviceInfoW(mouse.handle, RIDI_DEVICENAME, name.data(), &tooFew),
            static_cast<UINT>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetRawInputDeviceInfoW(mouse.handle, RIDI_DEVICENAME, name.data(), &characters),
            characters);
  EXPECT_EQ(std::wstring(name.data()), mouse.name);
  RID_DEVICE_INFO info{};
  UINT bytes = sizeof info;
  // `bytes` is large enough, but `cbSize` is still zero, and that alone makes the call fail.
  EXPECT_EQ(GetRawInputDeviceInfoW(mouse.handle, RIDI_DEVICEINFO, &info, &bytes),
            static_cast<UINT>(-1));
  info.cbSize = sizeof info;
  EXPECT_EQ(GetRawInputDeviceInfoW(mouse.handle, RIDI_DEVICEINFO, &info, &bytes), 32u);
  EXPECT_EQ(info.dwType, static_cast<DWORD>(RIM_TYPEMOUSE));
  // No device was added under this handle, so the query fails although the buffer is valid.
  EXPECT_EQ(GetRawInputDeviceInfoW(Device(0x999), RIDI_DEVICEINFO, &info, &bytes),
            static_cast<UINT>(-1));

  // Removal names the usage pair with a null window. The same kind of record that was delivered
  // before then reaches no one.
  RAWINPUTDEVICE remove = {0x01, 0x02, RIDEV_REMOVE, nullptr};
  EXPECT_TRUE(RegisterRawInputDevices(&remove, 1, sizeof remove));
  EXPECT_TRUE(plat::DeliverRawInput(MouseRecord(mouse.handle, 1, 0)).empty());
  DestroyWindow(window);
}

TEST(Display, TheCurrentModeFollowsTheDescriptionAndItsTurns) {
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  {
    // A machine without a description has no display to report. The inner scope ends it before the
    // described machine is created.
    plat::testing::TempMachine none;
    EXPECT_FALSE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
  }
  plat::testing::TempMachine machine(
      nlohmann::json{{"display",
                      {{"width", 2560},
                       {"height", 1440},
                       {"frequency", 144},
                       {"inputPane", {{"location", {0, 0, 0, 0}}}}}}});
  ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
  EXPECT_EQ(mode.dmSize, 220);
  EXPECT_EQ(mode.dmPelsWidth, 2560u);
  EXPECT_EQ(mode.dmPelsHeight, 1440u);
  EXPECT_EQ(mode.dmDisplayFrequency, 144u);
  EXPECT_EQ(mode.dmDisplayOrientation, static_cast<DWORD>(DMDO_DEFAULT));
  // The description gives one display, so a second name is refused. Mode index 1 fails too; the
  // successful calls here all ask for the current settings.
  EXPECT_FALSE(EnumDisplaySettingsW(L"\\\\.\\DISPLAY2", ENUM_CURRENT_SETTINGS, &mode));
  EXPECT_FALSE(EnumDisplaySettingsW(nullptr, 1, &mode));

  ASSERT_TRUE(plat::SetDisplayOrientation(DMDO_90, nullptr));
  ASSERT_TRUE(EnumDisplaySettingsW(L"\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &mode));
  EXPECT_EQ(mode.dmDisplayOrientation, static_cast<DWORD>(DMDO_90));
  // A quarter turn swaps the sides: 2560 by 1440 becomes 1440 by 2560.
  EXPECT_EQ(mode.dmPelsWidth, 1440u);
  EXPECT_EQ(mode.dmPelsHeight, 2560u);
  // The orientation constants run from 0 to 3, so 4 is out of range.
  EXPECT_FALSE(plat::SetDisplayOrientation(4, nullptr));

  EXPECT_EQ(plat::InputPaneLocation().bottom, 0);
  // The rectangle fits the turned display: its full width of 1440, from 700 down to the bottom at
  // 2560.
  ASSERT_TRUE(plat::SetInputPaneLocation(RECT{0, 700, 1440, 2560}));
  EXPECT_EQ(plat::InputPaneLocation().top, 700);
}
