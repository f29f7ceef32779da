// The service instance's two workers and the protocol that stops them: one manual-reset event
// releases both, and Uninitialize frees nothing they use before both have ended.
#include "BigDataUploader/UploadManager.h"
#include "frame/zhf_identities.h"
#include "usage_plugin.h"
#include "win32.h"

extern "C" void SetThreadCrashHandlers(const GUID& pluginId, const wchar_t* pluginName,
                                       const wchar_t* taskName);

namespace {

constexpr DWORD kReportEveryMs = 5000;

// Waits for the thread without a bound, saying every few seconds that it still waits, so that a
// worker in the middle of a long step is never left running over freed memory.
void Join(BaseZHFPlugin& plugin, JoinedThread* thread, const wchar_t* name) {
  while (!thread->JoinWithin(kReportEveryMs))
    plugin.Log(4, L"[Uninitialize] still waiting for the %s worker", name);
}

}  // namespace

void CZHFPluginSample::StartWorkers() {
  m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m_stopEvent == nullptr) {
    Log(2, L"[Start] the workers' stop event could not be made");
    return;
  }
  // Withdrawn here, before the worker exists, so that it can never undo a later stop request.
  BigDataUploader::UploadManager::GetInstance()->RequestStop(false);
  m_hAutoUpdateThread.Start(&AutoUpdateThreadProc, this);
  m_hBIUploadThread.Start(&AutoUploadBIDBThreadProc, this);
}

void CZHFPluginSample::StopWorkers() {
  if (m_stopEvent == nullptr)
    return;
  SetEvent(m_stopEvent);
  // An upload in progress would otherwise hold the worker for its whole transfer and pauses.
  BigDataUploader::UploadManager::GetInstance()->RequestStop(true);
  Join(*this, &m_hAutoUpdateThread, L"AutoUpdate");
  Join(*this, &m_hBIUploadThread, L"AutoUploadBIDB");
  CloseHandle(m_stopEvent);
  m_stopEvent = nullptr;
}

DWORD WINAPI CZHFPluginSample::AutoUpdateThreadProc(LPVOID parameter) {
  static_cast<CZHFPluginSample*>(parameter)->AutoUpdate();
  return 0;
}

DWORD WINAPI CZHFPluginSample::AutoUploadBIDBThreadProc(LPVOID parameter) {
  static_cast<CZHFPluginSample*>(parameter)->AutoUploadBIDB();
  return 0;
}
