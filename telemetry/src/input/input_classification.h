// The rules that turn raw mouse and touch input into the counts of the input record file: which
// device kind an input belongs to, what makes a click, a drag, a two-finger gesture and a
// soft-keyboard use. The state belongs to the collector's window thread alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "win32/user.h"

class InputClassifier {
 public:
  struct Hooks {
    // Adds `amount` to key of section in the record file.
    std::function<void(const std::wstring& section, const std::wstring& key, int32_t amount)> add;
    // Seconds since 1970, for the per-device click limit.
    std::function<int64_t()> unixNow;
    // Where the soft keyboard is; false when the input pane cannot be asked.
    std::function<bool(RECT* location)> inputPane;
    // A mouse wheel moved (the collector folds bursts into one drag move).
    std::function<void()> wheel;
    // True while a game of the host's game library is in the foreground.
    std::function<bool()> inGame;
  };

  explicit InputClassifier(Hooks hooks) : m_hooks(std::move(hooks)) {}

  void OnMouse(const RID_DEVICE_INFO& device, const RAWMOUSE& mouse);
  // `report` is the first report of a HID record, `size` bytes long.
  void OnHid(const RID_DEVICE_INFO& device, const uint8_t* report, size_t size);
  void CountEvent(const std::wstring& key);
  void CheckSoftKeyboard();

  const std::wstring& CurrentDevice() const { return m_device; }

 private:
  void OnTouchPad(const uint8_t* report, size_t size);
  void OnTouchScreen(const uint8_t* report, size_t size);
  void TouchPadFirstLifted();
  void TouchPadSecondLifted();
  void TwoFingerCorrection();

  Hooks m_hooks;
  bool m_padFirstDown = false;
  bool m_padSecondDown = false;
  bool m_screenDown = false;
  bool m_screenSecondDown = false;
  bool m_padTwoFingers = false;
  bool m_screenTwoFingers = false;
  bool m_softKeyboardSeen = false;
  bool m_leftDown = false;
  bool m_rightDown = false;
  bool m_dragging = false;
  int32_t m_startX = 0, m_startY = 0;
  int32_t m_endX = 0, m_endY = 0;
  float m_distance = 0;
  int32_t m_padReportsSincePress = 0;
  // Last counted click per device kind: mouse, touch pad, touch screen; 0 = none yet.
  int64_t m_clickTimes[3] = {0, 0, 0};
  std::wstring m_device;
};

// The first report of a HID record of `recordSize` bytes, or null when the record is too short to
// hold one whole report.
const uint8_t* FirstHidReport(const uint8_t* record, size_t recordSize, size_t* reportSize);
