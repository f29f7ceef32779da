// The two test threads: the notification counter ("StartNotification"/"StopNotification") and the
// toast test that "RequestAppService" runs.
#include <mutex>
#include <string>

#include "BoardDesk.h"
#include "win32.h"

namespace {

// Both threads check their run flag once per pass, so a stop takes effect at the next pass.
constexpr DWORD kNotificationPeriodMs = 3000;
constexpr DWORD kToastStepMs = 4000;

}  // namespace

void BoardDesk::StopTestThread(TestThread& thread) {
  // The threads never take the lock, so holding it while waiting for one cannot deadlock; it
  // keeps a concurrent start from slipping in between the flag and the thread.
  std::lock_guard guard(thread.lock);
  thread.run = 0;
  thread.thread.Join();
}

HRESULT BoardDesk::DoStartNotification(IZHFLibrary*, KovoValueSet*, KovoValueSet*) {
  std::lock_guard guard(m_notification.lock);
  if (m_notification.thread.Running())
    return 0;
  m_notification.run = 1;
  m_notification.thread.Start(NotificationThreadProc, this);
  return 0;
}

HRESULT BoardDesk::DoStopNotification(IZHFLibrary*, KovoValueSet*, KovoValueSet*) {
  StopTestThread(m_notification);
  return 0;
}

DWORD WINAPI BoardDesk::NotificationThreadProc(LPVOID parameter) {
  auto* plugin = static_cast<BoardDesk*>(parameter);
  KovoValueSet notification;
  for (int32_t count = 0;; ++count) {
    Sleep(kNotificationPeriodMs);
    notification.SetInt("NotificationCount", count);
    if (plugin->m_notification.run == 0)
      return 0;
    plugin->SendNotification(255, &notification);
  }
}

DWORD WINAPI BoardDesk::ToastTestThreadProc(LPVOID parameter) {
  return static_cast<BoardDesk*>(parameter)->RunToastTest();
}

DWORD BoardDesk::RunToastTest() {
  for (int pass = 1;; ++pass) {
    if (m_toast.run == 0)
      return 0;
    KovoValueSet request;
    request.SetWString("Target", L"ConsolePlugin");
    request.SetWString("HandlerId", L"Test.AppServiceEventHandler1");
    request.SetWString("Cmd", L"ShowMyToast");
    KovoValueSet first;
    Query(L"AppService", &request, &first);
    Sleep(kToastStepMs);
    request.SetWString("HandlerId", L"Test.AppServiceEventHandler2");
    KovoValueSet second;
    Query(L"AppService", &request, &second);
    Sleep(kToastStepMs);
    const std::wstring content = L"Come from NL3.Service - " + std::to_wstring(pass);
    SendDefaultToast(L"Test Toast", content.c_str());
    Sleep(kToastStepMs);
  }
}
