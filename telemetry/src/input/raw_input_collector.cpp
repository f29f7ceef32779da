#include "raw_input_collector.h"

#include <cstring>
#include <vector>

#include "system_calls.h"
#include "win32.h"

namespace {

constexpr const wchar_t* kClassName = L"UQRawInputClass";
constexpr const wchar_t* kWindowName = L"UQRawInput";
constexpr DWORD kOneHour = 3600000;

bool IsLandscape(DWORD orientation) {
  return orientation == DMDO_DEFAULT || orientation == DMDO_180;
}

// The touch keyboard's place; false when the input pane cannot be asked.
bool AskInputPane(RECT* location) {
  const ComApartment apartment(COINIT_APARTMENTTHREADED);
  if (!apartment.IsInitialized() && apartment.Result() != RPC_E_TOO_LATE)
    return false;
  ComPtr<IFrameworkInputPane> pane;
  return SUCCEEDED(CoCreateInstance(CLSID_FrameworkInputPane, nullptr, CLSCTX_ALL,
                                    IID_IFrameworkInputPane, pane.GetVoidAddress())) &&
         pane && SUCCEEDED(pane->Location(location));
}

}  // namespace

uint32_t SecondsSinceStart() {
  return static_cast<uint32_t>(GetTickCount64() / 1000);
}

uint32_t TenthsSinceStart() {
  return static_cast<uint32_t>(GetTickCount64() / 100);
}

RawInputCollector::RawInputCollector(LogFunction log, std::wstring recordPath)
    : m_log(std::move(log)),
      m_file(std::move(recordPath)),
      m_classifier(
          InputClassifier::Hooks{[this](const std::wstring& section, const std::wstring& key,
                                        int32_t amount) { AddToCounter(section, key, amount); },
                                 [] { return usage::UnixNow(); }, AskInputPane,
                                 [this] { OnWheel(); }, [this] { return m_inGame.load(); }}) {
  const std::wstring stamp = m_file.Read(L"Last Update", L"Time", L"N/A");
  if (stamp == L"N/A") {
    m_lastReportTime = usage::UnixNow();
    m_file.Write(L"Last Update", L"Time", std::to_wstring(m_lastReportTime));
  } else {
    m_lastReportTime = CounterValue(stamp);
  }
  m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_windowReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  ReadDisplayOrientation();
  m_portrait = !IsLandscape(m_orientation);
  m_intervalStart = SecondsSinceStart();
}

void RawInputCollector::Start() {
  if (m_windowThread.Joinable())
    return;
  if (!m_windowThread.Start(RawInputWindowThread, this, &m_windowThreadId))
    SetEvent(m_windowReady);
  m_reportThread.Start(InputReportThread, this);
}

RawInputCollector::~RawInputCollector() {
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A pause has already credited the interval up to the display going off.
    if (!m_paused)
      CreditOpenInterval();
    m_paused = true;
  }
  if (m_stopEvent != nullptr)
    SetEvent(m_stopEvent);
  if (m_windowThread.Joinable()) {
    // The quit message can only reach the thread's queue once the thread has made its window.
    WaitForSingleObject(m_windowReady, INFINITE);
    if (m_window.load() != nullptr)
      Log(L"Close RawInput Wnd");
    PostThreadMessageW(m_windowThreadId, WM_QUIT, 0, 0);
    m_windowThread.Join();
  }
  // The window thread is gone, so no worker starts any more; each of these only waits on the stop
  // event, except a report in progress, which finishes first.
  for (JoinedThread* thread : {&m_reportThread, &m_settleThread, &m_wheelThread})
    thread->Join();
  for (HANDLE* event : {&m_stopEvent, &m_windowReady}) {
    if (*event != nullptr)
      CloseHandle(*event);
    *event = nullptr;
  }
  InsertRowCallback = nullptr;
}

void RawInputCollector::Log(const std::wstring& text) const {
  if (m_log)
    m_log(text);
}

bool RawInputCollector::Stopping() const {
  return WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0;
}

void RawInputCollector::AddToCounter(const std::wstring& section, const std::wstring& key,
                                     int32_t amount) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_file.AddToCounter(section, key, amount);
}

void RawInputCollector::ReadDisplayOrientation() {
  DEVMODEW mode;
  std::memset(&mode, 0, sizeof mode);
  mode.dmSize = sizeof mode;
  m_orientation = EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) != FALSE
                      ? mode.dmDisplayOrientation
                      : DMDO_DEFAULT;
}

void RawInputCollector::CreditOpenInterval() {
  const int32_t seconds = static_cast<int32_t>(SecondsSinceStart() - m_intervalStart);
  AddToCounter(m_inGame ? L"ScreenInGame" : L"Screen",
               IsLandscape(m_orientation) ? L"Landscape" : L"Portrait", seconds);
}

void RawInputCollector::Pause() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (m_paused)
    return;
  m_paused = true;
  CreditOpenInterval();
}

void RawInputCollector::Resume() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_paused || Stopping())
    return;
  m_paused = false;
  ReadDisplayOrientation();
  m_portrait = !IsLandscape(m_orientation);
  m_intervalStart = SecondsSinceStart();
}

void RawInputCollector::SetInGame(bool inGame) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_paused) {
    Pause();
    Resume();
  }
  m_inGame = inGame;
}

void RawInputCollector::StartWorker(LPTHREAD_START_ROUTINE routine, JoinedThread* thread,
                                    std::atomic<bool>* mayStart) {
  if (!mayStart->exchange(false))
    return;
  // The previous worker has ended (it set the flag as its last step); Start joins it first.
  if (!thread->Start(routine, this))
    mayStart->store(true);
}

void RawInputCollector::OnDisplayChange() {
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ReadDisplayOrientation();
  }
  m_lastDisplayChange = SecondsSinceStart();
  StartWorker(OrientationSettleThread, &m_settleThread, &m_settleMayStart);
}

void RawInputCollector::OnWheel() {
  m_lastWheelEvent = TenthsSinceStart();
  StartWorker(WheelBurstThread, &m_wheelThread, &m_wheelMayStart);
}

DWORD WINAPI RawInputCollector::OrientationSettleThread(LPVOID parameter) {
  auto* self = static_cast<RawInputCollector*>(parameter);
  while (SecondsSinceStart() - self->m_lastDisplayChange.load() <= 5) {
    if (WaitForSingleObject(self->m_stopEvent, 1000) == WAIT_OBJECT_0) {
      self->m_settleMayStart = true;
      return 0;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> guard(self->m_lock);
    const bool landscape = IsLandscape(self->m_orientation);
    if (landscape == self->m_portrait && !self->m_paused) {
      const uint32_t now = SecondsSinceStart();
      self->AddToCounter(self->m_inGame ? L"ScreenInGame" : L"Screen",
                         landscape ? L"Portrait" : L"Landscape",
                         static_cast<int32_t>(now - self->m_intervalStart));
      self->m_intervalStart = now;
      self->m_portrait = !landscape;
    }
  }
  self->m_settleMayStart = true;
  return 0;
}

DWORD WINAPI RawInputCollector::WheelBurstThread(LPVOID parameter) {
  auto* self = static_cast<RawInputCollector*>(parameter);
  while (TenthsSinceStart() - self->m_lastWheelEvent.load() <= 5) {
    if (WaitForSingleObject(self->m_stopEvent, 100) == WAIT_OBJECT_0) {
      self->m_wheelMayStart = true;
      return 0;
    }
  }
  self->AddToCounter(self->m_inGame ? L"MouseInGame" : L"Mouse", L"Dragmove", 1);
  self->m_wheelMayStart = true;
  return 0;
}

DWORD WINAPI RawInputCollector::InputReportThread(LPVOID parameter) {
  auto* self = static_cast<RawInputCollector*>(parameter);
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> guard(self->m_lock);
      const std::wstring stamp = self->m_file.Read(L"Last Update", L"Time", L"N/A");
      const int64_t loopTime = usage::UnixNow();
      if (stamp == L"N/A") {
        self->m_file.Write(L"Last Update", L"Time", std::to_wstring(loopTime));
      } else {
        self->m_lastReportTime = CounterValue(stamp);
        if (loopTime - self->m_lastReportTime > kInputReportPeriod) {
          self->m_lastReportTime = SendWeeklyInputReport(
              self->m_file, self->InsertRowCallback,
              [self](const wchar_t* text) { self->Log(text); }, loopTime, self->m_lastReportTime);
          self->m_file.Write(L"Last Update", L"Time", std::to_wstring(loopTime));
        }
      }
    }
    if (WaitForSingleObject(self->m_stopEvent, kOneHour) == WAIT_OBJECT_0)
      return 0;
    std::lock_guard<std::recursive_mutex> guard(self->m_lock);
    if (self->m_paused)
      continue;
    self->CreditOpenInterval();
    self->m_intervalStart = SecondsSinceStart();
  }
}

DWORD WINAPI RawInputCollector::RawInputWindowThread(LPVOID parameter) {
  auto* self = static_cast<RawInputCollector*>(parameter);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = RawInputWndProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszClassName = kClassName;
  RegisterClassW(&windowClass);
  const HWND window =
      CreateWindowExW(0, kClassName, kWindowName, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, self);
  self->m_window = window;
  if (window != nullptr) {
    const RAWINPUTDEVICE devices[] = {
        {0x01, 0x02, RIDEV_INPUTSINK | RIDEV_DEVNOTIFY, window},
        {0x01, 0x06, RIDEV_INPUTSINK | RIDEV_DEVNOTIFY, window},
        {0x01, 0x05, RIDEV_INPUTSINK | RIDEV_DEVNOTIFY, window},
        {0x0D, 0x05, RIDEV_INPUTSINK | RIDEV_DEVNOTIFY, window},
        {0x0D, 0x04, RIDEV_INPUTSINK | RIDEV_DEVNOTIFY, window},
    };
    for (const RAWINPUTDEVICE& device : devices)
      RegisterRawInputDevices(&device, 1, sizeof device);
  }
  // Makes the thread's queue before the stop may post to it.
  MSG message{};
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent(self->m_windowReady);
  if (window != nullptr) {
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    DestroyWindow(window);
    self->m_window = nullptr;
  }
  UnregisterClassW(kClassName, instance);
  return 0;
}

LRESULT CALLBACK RawInputCollector::RawInputWndProc(HWND window, UINT message, WPARAM wParam,
                                                    LPARAM lParam) {
  if (message == WM_CREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(
        window, GWLP_USERDATA,
        reinterpret_cast<LONG_PTR>(create != nullptr ? create->lpCreateParams : nullptr));
    return 1;
  }
  auto* self = reinterpret_cast<RawInputCollector*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr)
    return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_DISPLAYCHANGE) {
    self->OnDisplayChange();
    return 0;
  }
  if (message == WM_INPUT)
    return self->OnInput(window, message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT RawInputCollector::OnInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto input = reinterpret_cast<HRAWINPUT>(lParam);
  UINT size = 0;
  if (GetRawInputData(input, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0 ||
      size < sizeof(RAWINPUTHEADER))
    return 0;
  std::vector<uint8_t> record(size);
  UINT read = size;
  if (GetRawInputData(input, RID_INPUT, record.data(), &read, sizeof(RAWINPUTHEADER)) != size ||
      read < sizeof(RAWINPUTHEADER))
    return 0;
  record.resize(read);
  RAWINPUTHEADER header;
  std::memcpy(&header, record.data(), sizeof header);
  if (header.hDevice != nullptr)
    m_lastDevice = header.hDevice;
  if (header.dwType != RIM_TYPEMOUSE && header.dwType != RIM_TYPEHID)
    return 0;

  UINT nameLength = 0;
  if (GetRawInputDeviceInfoW(m_lastDevice, RIDI_DEVICENAME, nullptr, &nameLength) != 0 ||
      nameLength == 0)
    return DefWindowProcW(window, message, wParam, lParam);
  std::vector<wchar_t> name(nameLength + 1);
  if (GetRawInputDeviceInfoW(m_lastDevice, RIDI_DEVICENAME, name.data(), &nameLength) ==
      static_cast<UINT>(-1))
    return DefWindowProcW(window, message, wParam, lParam);
  RID_DEVICE_INFO info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  UINT infoSize = sizeof info;
  GetRawInputDeviceInfoW(m_lastDevice, RIDI_DEVICEINFO, &info, &infoSize);

  if (header.dwType == RIM_TYPEMOUSE) {
    if (record.size() < sizeof(RAWINPUTHEADER) + sizeof(RAWMOUSE))
      return 0;
    RAWMOUSE mouse;
    std::memcpy(&mouse, record.data() + sizeof(RAWINPUTHEADER), sizeof mouse);
    m_classifier.OnMouse(info, mouse);
    return 0;
  }
  size_t reportSize = 0;
  const uint8_t* report = FirstHidReport(record.data(), record.size(), &reportSize);
  if (report != nullptr)
    m_classifier.OnHid(info, report, reportSize);
  return 0;
}
