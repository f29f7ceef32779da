// A machine with a small sensor board, and the hardware-monitor stand-in copied where a test
// wants the client to find it.
#pragma once

#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "temp_machine.h"
#include "win32.h"

namespace sensor_test {

// Temperatures and the first fan change per poll; the first fan and the flow sensor report the
// state 1.
inline nlohmann::json Board(int fanCount = 3) {
  nlohmann::json fans = nlohmann::json::array();
  const char* names[] = {"CPU_FAN", "W_PUMP+", "SYS_FAN1", "SYS_FAN2", "SYS_FAN3"};
  for (int i = 0; i < fanCount && i < 5; ++i)
    fans.push_back({{"id", i + 1}, {"name", names[i]}, {"rpm", 800 + 100 * i}, {"state", 1}});
  fans[0]["values"] = {1180, 1210, 1250};
  fans[0]["flag"] = 1;
  return {{"sensors",
           {{"clocks", {{{"id", 1}, {"name", "CPU Core"}, {"mhz", 5500}}}},
            {"voltages", {{{"id", 1}, {"name", "CPU Vcore"}, {"volts", 1.248}}}},
            {"temperatures",
             {{{"id", 1}, {"name", "CPU"}, {"values", {41, 47, 52}}, {"limit", 90}},
              {{"id", 2}, {"name", "System"}, {"value", 33}, {"limit", 80}}}},
            {"fans", fans},
            {"waterFlow", {{{"id", 1}, {"name", "W_FLOW"}, {"flow", 120}, {"state", 1}}}}}}};
}

// Copies a built module to `relative` below the machine root.
inline void CopyModule(const plat::testing::TempMachine& machine, const std::string& from,
                       const std::string& relative) {
  std::filesystem::path to = machine.Path(relative);
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

inline void SetLibraryPathValue(const std::wstring& path) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\Tellar_II", L"HMDllPath", REG_SZ,
                  path.c_str(), static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
}

// Threads of this process now.
inline int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.')
        ++count;
    closedir(tasks);
  }
  return count;
}

// Waits until the process has at most `count` threads; a thread that was told to stop still has
// to leave the kernel's list after it has been waited for.
inline bool ThreadCountFallsTo(int count,
                               std::chrono::seconds deadline = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (ThreadCount() > count) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace sensor_test
