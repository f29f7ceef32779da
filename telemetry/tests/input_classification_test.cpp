// Raw input to counts: each case feeds a short input sequence through the classifier and compares
// the counts that reach the record file.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "input_classification.h"

namespace {

enum Device { kMouse, kPad, kScreen, kOther };

struct Step {
  enum Kind { Mouse, Hid, Wait, Pane, Game } kind = Mouse;
  Device device = kMouse;
  USHORT flags = 0;
  LONG x = 0, y = 0;
  std::vector<uint8_t> report;
  int64_t seconds = 0;
  bool shown = false;
};

Step Of(Step::Kind kind, Device device = kMouse) {
  Step step;
  step.kind = kind;
  step.device = device;
  return step;
}
Step Mouse(Device device, USHORT flags, LONG x = 0, LONG y = 0) {
  Step step = Of(Step::Mouse, device);
  step.flags = flags;
  step.x = x;
  step.y = y;
  return step;
}
Step Wait(int64_t seconds) {
  Step step = Of(Step::Wait);
  step.seconds = seconds;
  return step;
}
Step Pane(bool shown) {
  Step step = Of(Step::Pane);
  step.shown = shown;
  return step;
}
Step InGame(bool inGame) {
  Step step = Of(Step::Game);
  step.shown = inGame;
  return step;
}
// A 14-byte touch-pad report with its contact state in byte 1.
Step Pad(uint8_t state) {
  Step step = Of(Step::Hid, kPad);
  step.report.assign(14, 0);
  step.report[1] = state;
  return step;
}
// A touch-screen report: states in bytes 1 and 12, X in bytes 4-5, Y in bytes 8-9.
Step Screen(uint8_t state, uint8_t second, int x, int y) {
  Step step = Of(Step::Hid, kScreen);
  step.report.assign(13, 0);
  step.report[1] = state;
  step.report[12] = second;
  step.report[4] = x & 0xFF;
  step.report[5] = (x >> 8) & 0xFF;
  step.report[8] = y & 0xFF;
  step.report[9] = (y >> 8) & 0xFF;
  return step;
}

Step OtherPage() {
  Step step = Pad(3);
  step.device = kOther;
  return step;
}

RID_DEVICE_INFO Info(Device device) {
  RID_DEVICE_INFO info{};
  info.cbSize = sizeof info;
  if (device == kMouse) {
    info.dwType = RIM_TYPEMOUSE;
  } else {
    info.dwType = RIM_TYPEHID;
    info.hid.usUsagePage = device == kOther ? 0x01 : 0x0D;
    info.hid.usUsage = device == kPad ? 5 : 4;
  }
  return info;
}

using Counts = std::map<std::wstring, int>;

struct Outcome {
  Counts counts;
  int wheels = 0;
};

Outcome Classify(const std::vector<Step>& steps) {
  Outcome run;
  int64_t now = 1700000000;
  bool paneShown = false, inGame = false;
  InputClassifier classifier(
      InputClassifier::Hooks{[&](const std::wstring& section, const std::wstring& key,
                                 int32_t amount) { run.counts[section + L"/" + key] += amount; },
                             [&] { return now; },
                             [&](RECT* location) {
                               *location = paneShown ? RECT{0, 600, 1920, 1080} : RECT{};
                               return true;
                             },
                             [&] { ++run.wheels; }, [&] { return inGame; }});
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Mouse: {
        RAWMOUSE mouse{};
        mouse.usButtonFlags = step.flags;
        mouse.lLastX = step.x;
        mouse.lLastY = step.y;
        classifier.OnMouse(Info(step.device), mouse);
        break;
      }
      case Step::Hid:
        classifier.OnHid(Info(step.device), step.report.data(), step.report.size());
        break;
      case Step::Wait:
        now += step.seconds;
        break;
      case Step::Pane:
        paneShown = step.shown;
        break;
      case Step::Game:
        inGame = step.shown;
        break;
    }
  }
  return run;
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  Counts counts;
  int wheels = 0;
};

TEST(InputClassification, CountsOfInputSequences) {
  const std::vector<Case> cases = {
      {"clicks 7 s apart both count",
       {Mouse(kMouse, 1), Mouse(kMouse, 2), Wait(7), Mouse(kMouse, 1), Mouse(kMouse, 2)},
       {{L"Mouse/Click", 2}}},
      {"a click within 5 s of the last is not counted",
       {Mouse(kMouse, 1), Mouse(kMouse, 2), Wait(3), Mouse(kMouse, 1), Mouse(kMouse, 2), Wait(2),
        Mouse(kMouse, 0x20)},
       {{L"Mouse/Click", 1}}},
      {"the click limit is per device kind",
       {Mouse(kMouse, 1), Mouse(kMouse, 2), Mouse(kPad, 1), Mouse(kPad, 2)},
       {{L"Mouse/Click", 1}, {L"TouchPad/Click", 1}}},
      {"a drag counts a drag move and never a click",
       {Mouse(kMouse, 1), Mouse(kMouse, 0, 5, 0), Mouse(kMouse, 2)},
       {{L"DragMove", 0}, {L"Mouse/DragMove", 1}}},
      {"movement without a button is no drag", {Mouse(kMouse, 0, 5, 5)}, {}},
      {"two flags at once count nothing", {Mouse(kMouse, 0x0003)}, {}},
      {"the wheel of a mouse starts a burst, of a touch pad nothing",
       {Mouse(kMouse, 0x400), Mouse(kMouse, 0x800), Mouse(kPad, 0x400)},
       {},
       2},
      {"a two-finger tap on the touch pad",
       {Pad(3), Pad(7), Pad(0x11), Pad(1)},
       {{L"TouchPad/TwoFinger", 1}}},
      {"two fingers lifted while a button is held count nothing",
       {Mouse(kPad, 4), Pad(3), Pad(0x13), Pad(1), Pad(0x10)},
       {}},
      {"a right click on the touch pad without reports is a two-finger tap taken back",
       {Mouse(kPad, 4), Mouse(kPad, 8)},
       {{L"TouchPad/Click", 1}, {L"TouchPad/TwoFinger", -1}}},
      {"a touch 29 apart is a tap",
       {Screen(7, 0, 100, 100), Screen(4, 0, 129, 100)},
       {{L"TouchScreen/Click", 1}}},
      {"a touch 30 apart is a drag",
       {Screen(7, 0, 100, 100), Screen(4, 0, 100, 130)},
       {{L"TouchScreen/DragMove", 1}}},
      {"a touch 21 and 21 apart is a tap",
       {Screen(7, 0, 0, 0), Screen(4, 0, 21, 21)},
       {{L"TouchScreen/Click", 1}}},
      {"a second finger on the touch screen makes a two-finger touch",
       {Screen(7, 0, 10, 10), Screen(7, 0x0B, 10, 10), Screen(4, 0, 10, 10)},
       {{L"TouchScreen/TwoFinger", 1}}},
      {"mouse buttons from the touch screen only move",
       {Screen(7, 0, 10, 10), Mouse(kScreen, 1), Mouse(kScreen, 2)},
       {}},
      {"counts in game go to the in-game sections",
       {InGame(true), Mouse(kMouse, 1), Mouse(kMouse, 2), Pad(3), Pad(7), Pad(5), Pad(0)},
       {{L"MouseInGame/Click", 1}, {L"TouchPadInGame/TwoFinger", 1}}},
      {"the soft keyboard counts when it has gone",
       {Pane(true), Mouse(kMouse, 1), Pane(false), Mouse(kMouse, 2)},
       {{L"Mouse/Click", 1}, {L"SoftKB/Count", 1}}},
      {"other usage pages count nothing", {OtherPage()}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = Classify(c.steps);
    Counts expected = c.counts;
    std::erase_if(expected, [](const auto& entry) { return entry.second == 0; });
    std::erase_if(run.counts, [](const auto& entry) { return entry.second == 0; });
    EXPECT_EQ(run.counts, expected);
    EXPECT_EQ(run.wheels, c.wheels);
  }
}

std::vector<uint8_t> HidRecord(DWORD sizeHid, DWORD count, size_t bytes) {
  std::vector<uint8_t> record(sizeof(RAWINPUTHEADER) + 8 + bytes, 0);
  std::memcpy(record.data() + sizeof(RAWINPUTHEADER), &sizeHid, 4);
  std::memcpy(record.data() + sizeof(RAWINPUTHEADER) + 4, &count, 4);
  return record;
}

TEST(InputClassification, AHidRecordMustHoldItsFirstReport) {
  size_t size = 0;
  const std::vector<uint8_t> whole = HidRecord(14, 1, 14);
  EXPECT_EQ(FirstHidReport(whole.data(), whole.size(), &size), whole.data() + 32);
  EXPECT_EQ(size, 14u);
  for (const std::vector<uint8_t>& bad :
       {HidRecord(14, 0, 14), HidRecord(42, 1, 14), HidRecord(0xFFFFFFFF, 1, 4)})
    EXPECT_EQ(FirstHidReport(bad.data(), bad.size(), &size), nullptr);
  EXPECT_EQ(FirstHidReport(whole.data(), sizeof(RAWINPUTHEADER) + 4, &size), nullptr);
}

}  // namespace
