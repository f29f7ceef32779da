// The client of the hardware-monitor library zzHMLib.dll: loads it, keeps two copies of every
// category's records (one written by a polling thread, one read by callers), refreshes them on
// demand and writes changed settings back. Callers never wait for the library after the first
// load: each refresh hands out what the thread read after the previous one and starts the next
// read.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "SensorProbeData.h"
#include "win32.h"

namespace mirel {

class HardwareMonitor {
 public:
  // The library is looked for in `hostProgramFolder` (a Windows path) first, then at the path
  // that the registry names.
  explicit HardwareMonitor(std::wstring hostProgramFolder);
  // Stops the polling thread and waits for it before anything it uses goes away.
  ~HardwareMonitor();
  HardwareMonitor(const HardwareMonitor&) = delete;
  HardwareMonitor& operator=(const HardwareMonitor&) = delete;

  // The process's client, for the library in the host program's folder. It lives until the
  // module that holds it is unloaded or the process ends.
  static HardwareMonitor& Instance();

  // Loads the library, sizes the caches, takes the first sample and saves the settings. Done
  // once; a failed load is tried again on the next call. True once loaded.
  bool LoadHardwareMonitor();
  bool IsLoaded() const { return loaded_; }
  // The Windows path of the loaded library; empty before.
  const std::wstring& LibraryPath() const { return libraryPath_; }

  // Hands the thread's last sample to the callers' records and asks the thread for the next.
  void RefreshSensors();
  // Copies every record's settings and name into its saved entry.
  void SaveSettings();
  // Copies the saved entries back into the records and writes them through the library.
  void WriteSettings();

  // The callers' records of a category; null for a category the library does not have.
  SensorPackage* Package(int category);

  // Samples the polling thread has finished so far.
  uint64_t CompletedPolls() const;
  // Waits until the thread has finished at least `polls` samples; false after `timeout`.
  bool WaitForPolls(uint64_t polls, std::chrono::milliseconds timeout) const;

 private:
  using GetDataFunction = int(__cdecl*)(int category, void* records);
  using SetDataFunction = int(__cdecl*)(int category, const void* records);

  // What the polling thread shares with its owner. Owned by the client while the thread can be
  // joined; left to the thread when it cannot, so that it never touches freed memory.
  struct PollState {
    GetDataFunction getData = nullptr;
    std::array<SafeSensorPackage, kSensorCategoryCount> threadSide;
    std::atomic<bool> stopping{false};
    HANDLE wake = nullptr;
    mutable std::mutex pollsLock;
    mutable std::condition_variable pollsChanged;
    uint64_t completedPolls = 0;
  };

  static unsigned __stdcall SensorPollThread(void* state);
  // Reads category `index` into the thread's records, sized for what the library reports now,
  // so that a sensor that appears after sizing cannot make it write past them.
  static void ReadCategory(PollState& state, size_t index);

  std::wstring FindLibraryPath() const;
  bool StartPolling();
  void StopPolling();

  std::wstring hostProgramFolder_;
  std::mutex loadLock_;
  std::atomic<bool> loaded_{false};
  std::wstring libraryPath_;
  HMODULE module_ = nullptr;
  SetDataFunction setData_ = nullptr;
  FARPROC setDefault_ = nullptr;  // resolved, never called
  std::unique_ptr<PollState> state_;
  std::array<SensorPackage, kSensorCategoryCount> callerSide_;
  HANDLE thread_ = nullptr;
};

}  // namespace mirel
