// The input collector's timing on the machine clock: the orientation settle, the wheel bursts and
// the screen time across display off and on and the game switch. Every step moves the clock and
// then waits until the collector's threads sit idle again, so that no step races a thread.
//
// Screen time counts whole seconds since system start, truncated at both ends of an interval, so
// an interval of n seconds on the clock may read n + 1.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/user_input.h"
#include "raw_input_collector.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

const HANDLE kMouse = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x51));
constexpr const wchar_t* kRecord = L"C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\InputRecord.ini";

nlohmann::json Description() {
  return {{"display",
           {{"width", 1920},
            {"height", 1080},
            {"bitsPerPixel", 32},
            {"frequency", 60},
            {"orientation", 0}}}};
}

class InputTimingTest : public ::testing::Test {
 protected:
  InputTimingTest() : machine_(Description()) {
    std::filesystem::create_directories(
        machine_.Path("drive_c/ProgramData/KOVO/BRISVEL SKARN Service"));
    plat::RawInputDevice mouse;
    mouse.handle = kMouse;
    mouse.name = L"\\\\?\\HID#VID_1234&PID_0001#mouse";
    mouse.info.dwType = RIM_TYPEMOUSE;
    plat::AddRawInputDevice(mouse);
    collector_ = std::make_unique<RawInputCollector>(nullptr, kRecord);
    collector_->Start();
    Settle();
  }
  ~InputTimingTest() override { Stop(); }

  void Settle() { ASSERT_TRUE(plat::WaitForIdleThreads(30'000)); }

  // Time passes in steps of at most a second, as it would for threads that look every second.
  void Pass(uint64_t milliseconds) {
    while (milliseconds > 0) {
      const uint64_t step = std::min<uint64_t>(milliseconds, 1000);
      plat::AdvanceMachineClock(step);
      Settle();
      milliseconds -= step;
    }
  }

  void Turn(DWORD orientation) {
    plat::DisplayMode mode;
    ASSERT_TRUE(plat::SetDisplayOrientation(orientation, &mode));
    SendMessageW(collector_->Window(), WM_DISPLAYCHANGE, mode.bitsPerPixel,
                 MAKELPARAM(static_cast<WORD>(mode.width), static_cast<WORD>(mode.height)));
    Settle();
  }

  void Wheel() {
    RAWINPUT input{};
    input.header.dwType = RIM_TYPEMOUSE;
    input.header.hDevice = kMouse;
    input.data.mouse.usButtonFlags = RI_MOUSE_WHEEL;
    std::vector<uint8_t> record(sizeof(RAWINPUTHEADER) + sizeof(RAWMOUSE));
    std::memcpy(record.data(), &input, record.size());
    const std::vector<uint64_t> deliveries = plat::DeliverRawInput(record);
    ASSERT_FALSE(deliveries.empty());
    ASSERT_TRUE(plat::WaitRawInputHandled(deliveries, 30'000));
    Settle();
  }

  void Stop() { collector_.reset(); }

  // The stored number, or nothing when the key is missing.
  std::optional<int> Stored(const wchar_t* section, const wchar_t* key) const {
    const std::wstring text = InputRecordFile(kRecord).Read(section, key, L"N/A");
    if (text == L"N/A")
      return std::nullopt;
    return CounterValue(text);
  }

  plat::testing::TempMachine machine_;
  std::unique_ptr<RawInputCollector> collector_;
};

// A stored screen time of `seconds` whole seconds over `intervals` credited intervals.
void ExpectSeconds(std::optional<int> stored, int seconds, int intervals = 1) {
  if (seconds < 0) {
    EXPECT_FALSE(stored.has_value()) << *stored;
    return;
  }
  ASSERT_TRUE(stored.has_value());
  EXPECT_GE(*stored, seconds);
  EXPECT_LE(*stored, seconds + intervals);
}

TEST_F(InputTimingTest, AnOrientationCountsOnlyAfterSixQuietSeconds) {
  // Turned and back within six seconds: the settle thread credits nothing, the interval stays open.
  Turn(DMDO_90);
  Pass(3000);
  Turn(DMDO_DEFAULT);
  Pass(8000);
  EXPECT_FALSE(Stored(L"Screen", L"Landscape"));
  EXPECT_FALSE(Stored(L"Screen", L"Portrait"));

  // Ten seconds in portrait: the landscape time up to six seconds after the turn, then the
  // portrait time from that credit up to six seconds after the turn back.
  Turn(DMDO_270);
  Pass(4000);
  EXPECT_FALSE(Stored(L"Screen", L"Landscape"));
  Pass(2000);
  ExpectSeconds(Stored(L"Screen", L"Landscape"), 3 + 8 + 6);
  Pass(4000);
  Turn(DMDO_180);
  Pass(8000);
  ExpectSeconds(Stored(L"Screen", L"Portrait"), 4 + 6, 2);
  ExpectSeconds(Stored(L"Screen", L"Landscape"), 3 + 8 + 6);
}

// The wheel clock counts real time as well: notches 0.2 s apart on the clock leave a step the
// rest of the six tenths for its own work.
TEST_F(InputTimingTest, AWheelBurstCountsOnceWhenSixTenthsPassQuietly) {
  for (int notch = 0; notch < 50; ++notch) {
    Wheel();
    Pass(200);
  }
  EXPECT_FALSE(Stored(L"Mouse", L"Dragmove"));
  Pass(800);
  EXPECT_EQ(Stored(L"Mouse", L"Dragmove"), 1);
  for (int notch = 0; notch < 3; ++notch) {
    Wheel();
    Pass(200);
  }
  Pass(800);
  EXPECT_EQ(Stored(L"Mouse", L"Dragmove"), 2);
}

TEST_F(InputTimingTest, TheStopEndsAWheelBurstAndASettleWaitUncounted) {
  Turn(DMDO_90);
  Pass(2000);
  Wheel();
  Stop();
  EXPECT_FALSE(Stored(L"Mouse", L"Dragmove"));
  // Only the stop's own credit, under the orientation the display has now.
  EXPECT_FALSE(Stored(L"Screen", L"Landscape"));
  ExpectSeconds(Stored(L"Screen", L"Portrait"), 2);
}

TEST_F(InputTimingTest, ScreenTimeAcrossDisplayOffAndOnAndTheGameSwitch) {
  enum Step { kDisplayOff, kDisplayOn, kGameStarts, kGameEnds, kStop };
  struct Action {
    Step step;
    uint64_t thenMs;
  };
  struct Case {
    const char* name;
    std::vector<Action> actions;
    int normal;  // seconds of "Screen" "Landscape", -1 for none
    int inGame;  // seconds of "ScreenInGame" "Landscape", -1 for none
    int intervals;
  };
  const std::vector<Case> cases = {
      {"display off twice credits once, and the stop nothing more",
       {{kDisplayOff, 5000}, {kDisplayOff, 5000}, {kStop, 0}},
       5,
       -1,
       1},
      {"display on without off changes nothing", {{kDisplayOn, 5000}, {kStop, 0}}, 10, -1, 1},
      {"the dark time is not counted",
       {{kDisplayOff, 60000}, {kDisplayOn, 4000}, {kStop, 0}},
       9,
       -1,
       2},
      {"a game splits the time", {{kGameStarts, 7000}, {kGameEnds, 2000}, {kStop, 0}}, 7, 7, 2},
      {"a game starting in the dark leaves the display off",
       {{kDisplayOff, 0}, {kGameStarts, 60000}, {kDisplayOn, 4000}, {kStop, 0}},
       5,
       4,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a fresh collector and record file; the clock goes on.
    Stop();
    DeleteFileW(kRecord);
    collector_ = std::make_unique<RawInputCollector>(nullptr, kRecord);
    collector_->Start();
    Settle();
    Pass(5000);
    for (const Action& action : c.actions) {
      switch (action.step) {
        case kDisplayOff:
          collector_->Pause();
          break;
        case kDisplayOn:
          collector_->Resume();
          break;
        case kGameStarts:
          collector_->SetInGame(true);
          break;
        case kGameEnds:
          collector_->SetInGame(false);
          break;
        case kStop:
          Stop();
          break;
      }
      Pass(action.thenMs);
    }
    ExpectSeconds(Stored(L"Screen", L"Landscape"), c.normal, c.intervals);
    ExpectSeconds(Stored(L"ScreenInGame", L"Landscape"), c.inGame, c.intervals);
    EXPECT_FALSE(Stored(L"Screen", L"Portrait"));
  }
}

}  // namespace
