// The user-session instance's input usage collector: a hidden window that receives the session's
// mouse, touch-pad and touch-screen raw input, the screen-time accounting by orientation, the
// mouse-wheel bursts and the hourly report thread. Counts go straight into the input record file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "frame/joined_thread.h"
#include "input_classification.h"
#include "input_record.h"
#include "win32/sync.h"
#include "win32/types.h"
#include "win32/user.h"

class RawInputCollector {
 public:
  using LogFunction = std::function<void(const std::wstring& text)>;

  // Stamps the record file with a report time when it holds none and opens the first screen-time
  // interval; no thread runs until Start.
  RawInputCollector(LogFunction log, std::wstring recordPath);
  // Stops every thread of the collector and waits for all of them before the memory goes.
  ~RawInputCollector();
  RawInputCollector(const RawInputCollector&) = delete;
  RawInputCollector& operator=(const RawInputCollector&) = delete;

  // Starts the window thread and the report thread.
  void Start();
  // Display off and on: the open screen-time interval is credited once, at the pause.
  void Pause();
  void Resume();
  // A game came to the foreground or left it: the screen time so far is booked under the old
  // state. While paused only the flag changes, so that the collector stays paused.
  void SetInGame(bool inGame);

  // Inserts one telemetry row; 0 when it was stored.
  InsertRowFunction InsertRowCallback;

  const InputRecordFile& RecordFile() const { return m_file; }
  HWND Window() const { return m_window.load(); }

 private:
  static DWORD WINAPI RawInputWindowThread(LPVOID parameter);
  static DWORD WINAPI InputReportThread(LPVOID parameter);
  static DWORD WINAPI OrientationSettleThread(LPVOID parameter);
  static DWORD WINAPI WheelBurstThread(LPVOID parameter);
  static LRESULT CALLBACK RawInputWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  LRESULT OnInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnDisplayChange();
  void OnWheel();
  void AddToCounter(const std::wstring& section, const std::wstring& key, int32_t amount);
  // Both under m_lock.
  void CreditOpenInterval();
  void ReadDisplayOrientation();
  bool Stopping() const;
  void StartWorker(LPTHREAD_START_ROUTINE routine, JoinedThread* thread,
                   std::atomic<bool>* mayStart);
  void Log(const std::wstring& text) const;

  LogFunction m_log;
  InputRecordFile m_file;
  InputClassifier m_classifier;
  std::recursive_mutex m_lock;

  // Screen time, under m_lock.
  DWORD m_orientation = DMDO_DEFAULT;
  bool m_portrait = false;
  uint32_t m_intervalStart = 0;
  bool m_paused = false;
  std::atomic<bool> m_inGame{false};
  std::atomic<uint32_t> m_lastDisplayChange{0};
  std::atomic<uint32_t> m_lastWheelEvent{0};
  int64_t m_lastReportTime = 0;

  HANDLE m_stopEvent = nullptr;
  // Set by the window thread once its window exists (or could not be made).
  HANDLE m_windowReady = nullptr;
  std::atomic<HWND> m_window{nullptr};
  DWORD m_windowThreadId = 0;
  JoinedThread m_windowThread;
  JoinedThread m_reportThread;
  // Device of the last input whose handle was not null; the window thread's alone.
  HANDLE m_lastDevice = nullptr;
  // Started and replaced by the window thread only.
  JoinedThread m_settleThread;
  std::atomic<bool> m_settleMayStart{true};
  JoinedThread m_wheelThread;
  std::atomic<bool> m_wheelMayStart{true};
};

// Seconds and tenths of a second since system start, as the screen-time and wheel clocks count.
uint32_t SecondsSinceStart();
uint32_t TenthsSinceStart();
