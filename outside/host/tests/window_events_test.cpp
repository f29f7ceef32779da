// What zhfhost does to the windows of its process: power broadcasts, display changes and the
// replay of an input trace into the windows registered for raw input.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "plat/clock.h"
#include "plat/text.h"
#include "plat/user_input.h"
#include "temp_machine.h"
#include "win32.h"
#include "zhfhost/events.h"
#include "zhfhost/host.h"

namespace {

// Checks what arrives at a window of this process when zhfhost broadcasts power events, turns the
// display or replays an input trace. InputWindow runs a real window on a thread of its own, where
// Procedure records the messages of interest as Delivery entries in g_deliveries. The test thread
// reads a copy of that list straight after the console run, with no wait of its own, so the tests
// depend on the window having handled each action before the run returns. The window therefore has
// to be up before the run starts. The last test checks the trace parser alone, apart from one run
// with a missing file.
struct Delivery {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  HANDLE device = nullptr;
  USHORT buttons = 0;
  DWORD hidSize = 0;
  LONG time = 0;
};

// The window's thread appends to the list while the test thread clears and copies it, so every
// access takes this lock.
std::mutex g_lock;
// A window procedure is a plain function with no object of its own, so the list is global. It
// serves one InputWindow at a time, because a new one clears it.
std::vector<Delivery> g_deliveries;

// Messages other than the three recorded kinds must go to DefWindowProcW: creating the window
// already sends some that need its answer, and CreateWindowExW fails without it.
LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_POWERBROADCAST && message != WM_INPUT && message != WM_DISPLAYCHANGE)
    return DefWindowProcW(window, message, wParam, lParam);
  Delivery delivery{message, wParam, lParam};
  if (message == WM_INPUT) {
    // The buffer is read in place as a RAWINPUT, which needs this alignment. If the call fails,
    // the delivery keeps its null device and zero sizes.
    alignas(8) uint8_t bytes[256] = {0};
    UINT size = sizeof bytes;
    if (GetRawInputData(reinterpret_cast<HRAWINPUT>(lParam), RID_INPUT, bytes, &size,
                        sizeof(RAWINPUTHEADER)) != static_cast<UINT>(-1)) {
      const auto* input = reinterpret_cast<const RAWINPUT*>(bytes);
      delivery.device = input->header.hDevice;
      if (input->header.dwType == RIM_TYPEMOUSE)
        delivery.buttons = input->data.mouse.usButtonFlags;
      if (input->header.dwType == RIM_TYPEHID)
        delivery.hidSize = input->data.hid.dwSizeHid;
    }
    // GetMessageTime belongs to the message that this thread fetched last, so it has to be read
    // here and not later by the test.
    delivery.time = GetMessageTime();
  }
  std::lock_guard<std::mutex> hold(g_lock);
  g_deliveries.push_back(delivery);
  // TRUE grants the broadcast, and the console prints it as answer=1.
  return message == WM_POWERBROADCAST ? TRUE : 0;
}

// A hidden top-level window with its loop on a thread of its own, registered for the mouse and
// the touch pad as a sink.
class InputWindow {
 public:
  InputWindow() {
    // The class can be registered only once per process under this name, while each test makes its
    // own window. The static makes the registration run for the first window alone.
    static const ATOM atom = [] {
      WNDCLASSW windowClass{};
      windowClass.lpfnWndProc = &Procedure;
      windowClass.lpszClassName = L"KovoHostTestWindow";
      return RegisterClassW(&windowClass);
    }();
    EXPECT_NE(atom, 0);
    {
      std::lock_guard<std::mutex> hold(g_lock);
      g_deliveries.clear();
    }
    // Held until the window exists and is registered for raw input. Without this wait the test
    // could send its events before anyone listens.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Messages are delivered to the thread that created the window, so creation, registration and
    // the loop all have to run on this one.
    thread_ = std::thread([this, ready] {
      window_ = CreateWindowExW(0, L"KovoHostTestWindow", L"Listener", WS_OVERLAPPEDWINDOW, 0, 0, 0,
                                0, nullptr, nullptr, nullptr, nullptr);
      // The pairs are usage page and usage: the mouse, and the touch pad, which the trace
      // describes as 13 and 5 (0x0D and 0x05). RIDEV_INPUTSINK delivers input although the window
      // is never in the foreground.
      const RAWINPUTDEVICE devices[] = {{0x01, 0x02, RIDEV_INPUTSINK | RIDEV_DEVNOTIFY, window_},
                                        {0x0D, 0x05, RIDEV_INPUTSINK | RIDEV_DEVNOTIFY, window_}};
      RegisterRawInputDevices(devices, 2, sizeof(RAWINPUTDEVICE));
      SetEvent(ready);
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    // window_ is written by the other thread before it sets the event, so it may be read only
    // after the wait above.
    threadId_ = GetWindowThreadProcessId(window_, nullptr);
  }
  ~InputWindow() {
    // WM_QUIT makes GetMessageW return 0, which ends the loop. The join has to follow, since
    // destroying a std::thread that is still joinable ends the program.
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  std::vector<Delivery> Deliveries() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_deliveries;
  }

 private:
  std::thread thread_;
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
};

struct ConsoleRun {
  int status = 0;
  std::vector<std::wstring> out, err;
};

ConsoleRun Console(std::vector<std::wstring> arguments) {
  ConsoleRun run;
  run.status = zhfhost::RunCommandLine(
      arguments, [&](const std::wstring& line) { run.out.push_back(line); },
      [&](const std::wstring& line) { run.err.push_back(line); });
  return run;
}

// The string is raw, so its doubled backslashes are JSON escapes. Each "t" counts milliseconds
// from the start of the trace, and the touch report is 14 bytes long.
const char* const kTrace = R"({
  "devices": [
    {"handle": 65601, "type": "mouse", "name": "\\\\?\\HID#VID_046D&PID_C077#1"},
    {"handle": 65603, "type": "hid", "usagePage": 13, "usage": 5, "name": "\\\\?\\HID#PAD"}
  ],
  "records": [
    {"t": 0, "device": 65601, "mouse": {"buttons": 1}},
    {"t": 80, "device": 65601, "mouse": {"buttons": 2}},
    {"t": 300, "mouse": {"x": 4, "y": -2}},
    {"t": 900, "device": 65601, "wheel": {"delta": -120}},
    {"t": 1000, "device": 65603, "touch": {"reports": ["00 03 00 00 00 00 00 00 00 00 00 00 00 00"]}},
    {"t": 1200, "inputPane": [0, 700, 1920, 1080]},
    {"t": 1500, "display": {"orientation": 1}}
  ]
})";

}  // namespace

TEST(WindowEvents, PowerBroadcastsReachEveryTopLevelWindowBeforeTheNextAction) {
  plat::testing::TempMachine machine;
  InputWindow window;
  const ConsoleRun run =
      Console({L"--power-broadcast", L"suspend", L"--power-broadcast", L"resume"});
  EXPECT_EQ(run.status, 0);
  const std::vector<Delivery> got = window.Deliveries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, static_cast<UINT>(WM_POWERBROADCAST));
  EXPECT_EQ(got[0].wParam, static_cast<WPARAM>(PBT_APMSUSPEND));
  EXPECT_EQ(got[1].wParam, static_cast<WPARAM>(PBT_APMRESUMEAUTOMATIC));
  ASSERT_FALSE(run.out.empty());
  // 0x4 is the code for suspend, "Listener" the title of the test window, and the answer is what
  // Procedure returned.
  EXPECT_NE(run.out.front().find(L"powerbroadcast 0x4 "), std::wstring::npos);
  EXPECT_NE(run.out.front().find(L"\"Listener\" answer=1"), std::wstring::npos);
  EXPECT_EQ(Console({L"--power-broadcast", L"hibernate"}).status, 2);
}

TEST(WindowEvents, DisplayChangesTurnTheDisplayAndTellTheWindows) {
  {
    // A machine described without a display has nothing to turn. The command line itself is right,
    // so the status is 1 and not 2. The block ends this machine before the next one is made.
    plat::testing::TempMachine none;
    EXPECT_EQ(Console({L"--display-change", L"portrait"}).status, 1);
  }
  plat::testing::TempMachine machine(
      nlohmann::json{{"display", {{"width", 2560}, {"height", 1440}, {"bitsPerPixel", 24}}}});
  InputWindow window;
  EXPECT_EQ(Console({L"--display-change", L"portrait", L"--display-change", L"2"}).status, 0);
  const std::vector<Delivery> got = window.Deliveries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, static_cast<UINT>(WM_DISPLAYCHANGE));
  EXPECT_EQ(got[0].wParam, 24u);
  // The low word is the width and the high word the height: portrait turns 2560 x 1440 into 1440 x
  // 2560, and orientation 2 is landscape again, upside down.
  EXPECT_EQ(got[0].lParam, MAKELPARAM(1440, 2560));
  EXPECT_EQ(got[1].lParam, MAKELPARAM(2560, 1440));
  EXPECT_EQ(Console({L"--display-change", L"sideways"}).status, 2);
}

TEST(WindowEvents, AReplayedTraceDeliversItsRecordsInOrder) {
  plat::testing::TempMachine machine(
      nlohmann::json{{"display", {{"width", 1920}, {"height", 1080}}}});
  machine.WriteFile("trace.json", kTrace);
  InputWindow window;
  // The clock may have been moved already, so the test measures the difference.
  const uint64_t advancedBefore = plat::MachineClockAdvance();
  const ConsoleRun run = Console({L"--replay", plat::FromUtf8(machine.Path("trace.json"))});
  EXPECT_EQ(run.status, 0) << (run.err.empty() ? "" : plat::ToUtf8(run.err.front()));

  const std::vector<Delivery> got = window.Deliveries();
  // Seven records give six deliveries: five inputs and the display change. The inputPane record
  // sends none of the recorded messages and is checked through InputPaneLocation below.
  ASSERT_EQ(got.size(), 6u);
  const HANDLE mouse = reinterpret_cast<HANDLE>(65601);
  EXPECT_EQ(got[0].device, mouse);
  EXPECT_EQ(got[0].buttons, RI_MOUSE_LEFT_BUTTON_DOWN);
  EXPECT_EQ(got[0].wParam, static_cast<WPARAM>(RIM_INPUTSINK));
  EXPECT_EQ(got[1].buttons, RI_MOUSE_LEFT_BUTTON_UP);
  // The third record names no device, and its handle arrives as null.
  EXPECT_EQ(got[2].device, nullptr);
  EXPECT_EQ(got[3].buttons, RI_MOUSE_WHEEL);
  EXPECT_EQ(got[4].device, reinterpret_cast<HANDLE>(65603));
  EXPECT_EQ(got[4].hidSize, 14u);
  // The clock was moved to each record's time before it went out: the records carry the trace's
  // gaps at least, though no one waited for them.
  const DWORD at[] = {0, 80, 300, 900, 1000};
  for (size_t i = 1; i < 5; ++i)
    EXPECT_GE(static_cast<DWORD>(got[i].time - got[0].time), at[i]) << i;
  // The clock moved by exactly the time of the last record. The message times above are only
  // bounded from below, because real time passes as well.
  EXPECT_EQ(plat::MachineClockAdvance() - advancedBefore, 1500u);
  EXPECT_EQ(got[5].message, static_cast<UINT>(WM_DISPLAYCHANGE));
  EXPECT_EQ(got[5].lParam, MAKELPARAM(1080, 1920));

  EXPECT_EQ(plat::InputPaneLocation().top, 700);
  DEVMODEW mode{};
  // The caller has to set dmSize before EnumDisplaySettingsW is called.
  mode.dmSize = sizeof mode;
  ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
  EXPECT_EQ(mode.dmDisplayOrientation, static_cast<DWORD>(DMDO_90));
}

TEST(WindowEvents, TracesThatCannotBePlayedAreRefusedWithTheirPlace) {
  // Each text breaks one rule, and `where` is the part of the message that names the place or the
  // rule. For example, time falls from 5 to 4 in the second record, so the message names
  // records[1], and two reports of 2 bytes and 1 byte are not of one size. A delta of 40000 is too
  // large for a signed 16-bit number, and orientations end at 3.
  const struct {
    const char* text;
    const char* where;
  } cases[] = {
      {"[]", "trace: not a JSON object"},
      {R"({"records": [{"mouse": {}}]})", "records[0]: \"t\" is missing"},
      {R"({"records": [{"t": 5, "mouse": {}}, {"t": 4, "mouse": {}}]})",
       "records[1]: \"t\" goes back in time"},
      {R"({"records": [{"t": 0, "device": 7, "mouse": {}}]})", "device 7 is not among"},
      {R"({"devices": [{"handle": 7, "type": "mouse"}],
           "records": [{"t": 0, "device": 7, "touch": {"reports": ["00"]}}]})",
       "needs a device of type hid"},
      {R"({"devices": [{"handle": 7, "type": "hid", "usagePage": 13, "usage": 4}],
           "records": [{"t": 0, "device": 7, "touch": {"reports": ["00 01", "02"]}}]})",
       "one size"},
      {R"({"records": [{"t": 0, "wheel": {"delta": 40000}}]})", "\"delta\" must be"},
      {R"({"records": [{"t": 0, "display": {"orientation": 4}}]})", "\"orientation\" must be"},
      {R"({"devices": [{"handle": 0, "type": "mouse"}], "records": []})", "devices[0]"},
      {R"({"records": [{"t": 0, "pen": {}}]})", "a record needs"},
  };
  for (const auto& c : cases) {
    zhfhost::InputTrace trace;
    std::wstring error;
    EXPECT_FALSE(zhfhost::ParseInputTrace(c.text, &trace, &error)) << c.text;
    EXPECT_NE(plat::ToUtf8(error).find(c.where), std::string::npos) << plat::ToUtf8(error);
  }
  plat::testing::TempMachine machine;
  // A trace file that cannot be found is a failed action and gives 1, like a missing library.
  EXPECT_EQ(Console({L"--replay", L"C:\\missing.json"}).status, 1);
}
