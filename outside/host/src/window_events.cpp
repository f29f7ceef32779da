// Power broadcasts and display changes to the top-level windows of the host process, sent one
// window at a time as Windows broadcasts them.
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "plat/format.h"
#include "plat/text.h"
#include "zhfhost/events.h"

namespace zhfhost {

namespace {

// A window whose thread never takes its messages must not hold the host for ever; Windows gives a
// broadcast's receiver a bounded time too.
constexpr UINT kAnswerTime = 30000;

// list carries the address of the vector in TopLevelWindows. Returning TRUE keeps the enumeration
// going.
BOOL CALLBACK CollectWindow(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

// The handles are gathered before anything is sent, so a window procedure that opens or closes
// windows does not disturb the list being walked.
std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> windows;
  EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::wstring WindowName(HWND window) {
  // Asked of the window's own thread, so bounded as the broadcast is.
  wchar_t text[256] = {0};
  DWORD_PTR copied = 0;
  // The return value is not needed: if the window gives no answer within 1000 ms, text keeps its
  // zeros and the name prints as empty. The 256 counts characters, including the terminator.
  SendMessageTimeoutW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 1000,
                      &copied);
  text[255] = 0;
  return plat::FormatW(L"0x%llX \"%s\"",
                       static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(window)), text);
}

// Windows are served in turn, so each one may delay the next by up to kAnswerTime. With no windows
// the log says so, which keeps a broadcast without receivers visible.
void SendToEach(Host& host, const wchar_t* what, UINT message, WPARAM wParam, LPARAM lParam) {
  const std::vector<HWND> windows = TopLevelWindows();
  if (windows.empty())
    host.Print(std::wstring(what) + L": no window");
  for (HWND window : windows) {
    DWORD_PTR answer = 0;
    // The return value tells whether the window answered at all; answer holds what it returned. An
    // answer of 0 is thus distinct from a timeout.
    const bool answered = SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL,
                                              kAnswerTime, &answer) != 0;
    host.Print(answered ? plat::FormatW(L"%s %s answer=%lld", what, WindowName(window).c_str(),
                                        static_cast<long long>(answer))
                        : plat::FormatW(L"%s %s: no answer", what, WindowName(window).c_str()));
  }
}

// Base 0 accepts decimal, 0x and octal forms. A leading minus is refused because strtoull would
// wrap it to a large number.
bool ParseSmall(const std::wstring& text, uint32_t max, uint32_t* out) {
  if (text.empty() || text[0] == L'-')
    return false;
  const std::string narrow = plat::ToUtf8(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(narrow.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > max)
    return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

// Names are compared exactly, including case. Other text must be a number up to 0xFFFF, so events
// without a name here can be sent too.
bool ParsePowerBroadcast(const std::wstring& text, uint32_t* event) {
  static const struct {
    const wchar_t* name;
    uint32_t event;
  } kNames[] = {{L"suspend", PBT_APMSUSPEND},
                {L"resume", PBT_APMRESUMEAUTOMATIC},
                {L"resume-suspend", PBT_APMRESUMESUSPEND},
                {L"power-status", PBT_APMPOWERSTATUSCHANGE}};
  for (const auto& name : kNames)
    if (text == name.name) {
      *event = name.event;
      return true;
    }
  return ParseSmall(text, 0xFFFF, event);
}

// The event travels in wParam and lParam is 0, so no event passed here comes with a data
// structure.
void BroadcastPower(Host& host, uint32_t event) {
  SendToEach(host, plat::FormatW(L"powerbroadcast 0x%X", event).c_str(), WM_POWERBROADCAST, event,
             0);
}

// A name's place in the table is its value: "portrait" gives 1, as does the text "1". Keep the
// order when editing.
bool ParseOrientation(const std::wstring& text, uint32_t* orientation) {
  static const wchar_t* const kNames[] = {L"landscape", L"portrait", L"landscape-flipped",
                                          L"portrait-flipped"};
  for (uint32_t i = 0; i < 4; ++i)
    if (text == kNames[i]) {
      *orientation = i;
      return true;
    }
  return ParseSmall(text, 3, orientation);
}

// The display is changed first, so a window that asks for the mode while handling the message
// finds the new one. False means that no display could be set; having no window to tell still
// counts as success.
bool BroadcastDisplayChange(Host& host, uint32_t orientation) {
  plat::DisplayMode mode;
  if (!plat::SetDisplayOrientation(orientation, &mode)) {
    host.Print(L"displaychange: the machine describes no display");
    return false;
  }
  // wParam carries the colour depth; lParam packs the width low and the height high, so 1920x1080
  // arrives as 0x04380780.
  SendToEach(host,
             plat::FormatW(L"displaychange %ux%u orientation=%u", mode.width, mode.height,
                           mode.orientation)
                 .c_str(),
             WM_DISPLAYCHANGE, mode.bitsPerPixel,
             MAKELPARAM(static_cast<WORD>(mode.width), static_cast<WORD>(mode.height)));
  return true;
}

}  // namespace zhfhost
