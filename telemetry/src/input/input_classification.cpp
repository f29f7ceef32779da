/*
 * Turns a stream of raw input records into counter changes. OnMouse and OnHid first set m_device,
 * then follow presses, movement and finger contacts in the state flags, and a gesture is counted
 * when it ends. Counts leave through CountEvent, which adds the in-game suffix and limits clicks,
 * while TwoFingerCorrection and CheckSoftKeyboard call the add hook directly. The records must
 * arrive in their original order, since each is judged against the state left by those before it.
 */
#include "input_classification.h"

#include <cmath>
#include <cstring>

namespace {

constexpr const wchar_t* kMouse = L"Mouse";
constexpr const wchar_t* kTouchPad = L"TouchPad";
constexpr const wchar_t* kTouchScreen = L"TouchScreen";

// The result indexes m_clickTimes. A name that already ends in InGame gives -1, which keeps
// CountEvent from adding the suffix twice.
int DeviceKind(const std::wstring& device) {
  if (device == kMouse)
    return 0;
  if (device == kTouchPad)
    return 1;
  if (device == kTouchScreen)
    return 2;
  return -1;
}

}  // namespace

const uint8_t* FirstHidReport(const uint8_t* record, size_t recordSize, size_t* reportSize) {
  // With the 64-bit layout the header takes 24 bytes and the two counts 8, so the data starts at
  // 32 and a 14-byte report needs a record of at least 46 bytes.
  const size_t dataStart = sizeof(RAWINPUTHEADER) + offsetof(RAWHID, bRawData);
  if (record == nullptr || recordSize < dataStart)
    return nullptr;
  DWORD sizeHid = 0, count = 0;
  // Copied out rather than read through a cast, as the byte buffer need not be aligned for a
  // DWORD.
  std::memcpy(&sizeHid, record + sizeof(RAWINPUTHEADER) + offsetof(RAWHID, dwSizeHid),
              sizeof sizeHid);
  std::memcpy(&count, record + sizeof(RAWINPUTHEADER) + offsetof(RAWHID, dwCount), sizeof count);
  // The subtraction cannot wrap, because recordSize was found to be at least dataStart above.
  if (count < 1 || sizeHid > recordSize - dataStart)
    return nullptr;
  *reportSize = sizeHid;
  return record + dataStart;
}

// Button presses only set state; the release decides between click and drag by whether m_dragging
// was set in between. A device that is neither a mouse nor a known digitizer leaves m_device as
// the last record set it.
void InputClassifier::OnMouse(const RID_DEVICE_INFO& device, const RAWMOUSE& mouse) {
  if (device.dwType == RIM_TYPEMOUSE) {
    m_device = kMouse;
  } else if (device.dwType == RIM_TYPEHID && device.hid.usUsagePage == 0x0D) {
    if (device.hid.usUsage == 5)
      m_device = kTouchPad;
    else if (device.hid.usUsage == 4)
      m_device = kTouchScreen;
  }
  const USHORT f = mouse.usButtonFlags;
  bool movement = false;
  if (f >= 1 && f <= 0x200) {
    // Touch screen gestures are counted from their HID reports in OnTouchScreen, so button flags
    // from that device serve only as movement here.
    if (m_device == kTouchScreen) {
      movement = true;
    } else if (f == 0x0001) {
      m_leftDown = true;
      m_padReportsSincePress = 0;
      m_dragging = false;
      CheckSoftKeyboard();
    } else if (f == 0x0002) {
      if (m_dragging) {
        m_dragging = false;
        CountEvent(L"DragMove");
        if (m_device == kTouchPad && m_padTwoFingers)
          TwoFingerCorrection();
      } else {
        CountEvent(L"Click");
      }
      m_leftDown = false;
      CheckSoftKeyboard();
    } else if (f == 0x0004) {
      m_rightDown = true;
      m_dragging = false;
      m_padReportsSincePress = 0;
    } else if (f == 0x0008) {
      if (m_dragging) {
        m_dragging = false;
        CountEvent(L"DragMove");
        if (m_device == kTouchPad && m_padTwoFingers)
          TwoFingerCorrection();
      } else {
        CountEvent(L"Click");
        // Zero means that no pad report has arrived since the right button went down; one
        // TwoFinger count is then taken back.
        if (m_device == kTouchPad && m_padReportsSincePress == 0)
          TwoFingerCorrection();
      }
      m_rightDown = false;
    } else if (f == 0x0020 || f == 0x0080 || f == 0x0200) {
      CountEvent(L"Click");
    }
  } else if (f >= 0x400 && f <= 0x800) {
    if (m_device == kMouse && m_hooks.wheel)
      m_hooks.wheel();
  } else {
    movement = true;
  }
  // A drag needs a held button and a real displacement, so a record with both deltas at zero
  // leaves a press able to end as a click.
  if (movement && (mouse.lLastX != 0 || mouse.lLastY != 0) && (m_leftDown || m_rightDown))
    m_dragging = true;
}

// Calls the hook directly because CountEvent can only add 1. The add and unixNow hooks must be
// set, as they are called without a test; the other hooks may be empty.
void InputClassifier::TwoFingerCorrection() {
  if (m_hooks.inGame && m_hooks.inGame())
    m_device = L"TouchPadInGame";
  m_hooks.add(m_device, L"TwoFinger", -1);
}

void InputClassifier::OnHid(const RID_DEVICE_INFO& device, const uint8_t* report, size_t size) {
  if (device.dwType != RIM_TYPEHID || device.hid.usUsagePage != 0x0D || report == nullptr)
    return;
  if (device.hid.usUsage == 4)
    OnTouchScreen(report, size);
  else if (device.hid.usUsage == 5)
    OnTouchPad(report, size);
}

// Together with TouchPadSecondLifted this counts a gesture once, when the last of the two fingers
// lifts, in whichever order they go. With a mouse button held the gesture ends uncounted, since
// the release counts it as a click or drag.
void InputClassifier::TouchPadFirstLifted() {
  m_padFirstDown = false;
  if (m_padTwoFingers && !m_padSecondDown) {
    m_padTwoFingers = false;
    if (!m_leftDown && !m_rightDown)
      CountEvent(L"TwoFinger");
  }
}

void InputClassifier::TouchPadSecondLifted() {
  m_padSecondDown = false;
  if (m_padTwoFingers && !m_padFirstDown) {
    m_padTwoFingers = false;
    if (!m_leftDown && !m_rightDown)
      CountEvent(L"TwoFinger");
  }
}

void InputClassifier::OnTouchPad(const uint8_t* report, size_t size) {
  // Saturates rather than wrapping on a touch pad that reports for weeks without a press.
  if (m_padReportsSincePress < INT32_MAX)
    ++m_padReportsSincePress;
  m_device = kTouchPad;
  // The report length selects the layout, and the length test also keeps the fixed offsets inside
  // the report. Reports of other lengths only update the device and the counter.
  if (size == 14) {
    const uint8_t s = report[1];
    if (s == 3) {
      m_padFirstDown = true;
    } else if (s == 0 || s == 1) {
      TouchPadFirstLifted();
    } else if ((s == 0x13 || s == 7) && !m_padSecondDown) {
      m_padSecondDown = true;
      m_padTwoFingers = true;
    } else if (s == 0x10 || s == 0x11 || s == 5) {
      TouchPadSecondLifted();
    }
  } else if (size == 42) {
    const uint8_t a = report[4];
    const uint8_t c = report[9];
    // Order matters here. A first report with a = 3 marks the first finger; with a still 3 and c =
    // 0x13 this test no longer holds and the second finger is marked. Then c = 0x11 lifts the
    // second, and a = 1 lifts the first and counts one TwoFinger.
    if (a == 3 && !m_padFirstDown) {
      m_padFirstDown = true;
    } else if (a == 1) {
      TouchPadFirstLifted();
    } else if (c == 0x13 && !m_padSecondDown) {
      m_padSecondDown = true;
      m_padTwoFingers = true;
    } else if (c == 0x11 || a == 0x11) {
      TouchPadSecondLifted();
    }
  }
}

void InputClassifier::OnTouchScreen(const uint8_t* report, size_t size) {
  m_device = kTouchScreen;
  // The highest byte read below is at index 12.
  if (size < 13)
    return;
  const uint8_t s1 = report[1];
  const uint8_t s2 = report[12];
  // Low byte first: 0x34 followed by 0x12 gives 52 + 256 * 18 = 4660.
  const int32_t x = report[4] + 256 * report[5];
  const int32_t y = report[8] + 256 * report[9];
  if (s1 == 7) {
    if (s2 == 0) {
      // Only the first report of a contact sets the start point; later ones would otherwise move
      // it along and shrink the distance measured at lift.
      if (!m_screenDown) {
        m_screenDown = true;
        m_startX = x;
        m_startY = y;
        CheckSoftKeyboard();
      }
    } else if (s2 == 0x0B) {
      if (!m_screenSecondDown) {
        m_screenSecondDown = true;
        m_screenTwoFingers = true;
      }
    } else if (s2 == 8) {
      m_screenSecondDown = false;
    }
  } else if (s1 == 4) {
    m_screenDown = false;
    if (s2 == 0 && m_screenTwoFingers) {
      m_screenTwoFingers = false;
      CountEvent(L"TwoFinger");
    } else if (s2 == 0) {
      m_endX = x;
      m_endY = y;
      const float dx = static_cast<float>(m_endX) - static_cast<float>(m_startX);
      const float dy = static_cast<float>(m_endY) - static_cast<float>(m_startY);
      m_distance = static_cast<float>(
          std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
      // In the screen's own units: offsets of 17 and 24 give about 29.4 and a click, 18 and 24
      // give exactly 30 and a drag.
      CountEvent(m_distance < 30.0f ? L"Click" : L"DragMove");
      CheckSoftKeyboard();
    } else if (s2 == 8) {
      m_screenSecondDown = false;
      m_screenTwoFingers = false;
      CountEvent(L"TwoFinger");
    }
  } else if (s1 == 0x0B && s2 == 4) {
    m_screenDown = false;
  } else if (s1 == 8 && s2 == 0) {
    m_screenSecondDown = false;
    m_screenTwoFingers = false;
    CountEvent(L"TwoFinger");
  }
}

void InputClassifier::CountEvent(const std::wstring& key) {
  const bool inGame = m_hooks.inGame && m_hooks.inGame();
  const int kind = DeviceKind(m_device);
  if (key == L"Click") {
    if (kind < 0)
      return;
    const int64_t now = m_hooks.unixNow();
    // Limits clicks per device kind: after one counted at second 100, a click at 105 is dropped
    // and one at 106 is counted. A dropped click does not move the stored time, so steady clicking
    // still counts now and then.
    if (m_clickTimes[kind] != 0 && now - m_clickTimes[kind] <= 5)
      return;
    if (inGame)
      m_device += L"InGame";
    m_clickTimes[kind] = now;
    m_hooks.add(m_device, L"Click", 1);
    return;
  }
  // The suffix stays in m_device until a later record sets the plain name again.
  if (inGame && kind >= 0)
    m_device += L"InGame";
  m_hooks.add(m_device, key, 1);
}

// Counts one use when the keyboard disappears, not when it appears: a non-empty rectangle sets the
// flag, and the next empty one counts and clears it. When the pane cannot be asked, the flag is
// kept for the next call.
void InputClassifier::CheckSoftKeyboard() {
  RECT location{};
  if (!m_hooks.inputPane || !m_hooks.inputPane(&location))
    return;
  if (location.left != 0 || location.top != 0 || location.right != 0 || location.bottom != 0) {
    m_softKeyboardSeen = true;
    return;
  }
  if (m_softKeyboardSeen) {
    const bool inGame = m_hooks.inGame && m_hooks.inGame();
    m_hooks.add(inGame ? L"SoftKBinGame" : L"SoftKB", L"Count", 1);
  }
  m_softKeyboardSeen = false;
}
