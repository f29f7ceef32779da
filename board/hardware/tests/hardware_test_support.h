// Shared steps of the board hardware tests: placing the stand-ins on a test machine and reading
// the I/O driver's journal.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_machine.h"
#include "win32.h"

namespace hardware_test {

// Copies a built file into the machine's folder tree, creating missing folders first. A file
// already there is kept, so placing the same program twice is harmless, but it does not replace an
// older copy.
inline void Place(const plat::testing::TempMachine& machine, const std::string& from,
                  const std::string& relativeFolder, const std::string& name) {
  std::string folder = machine.Path(relativeFolder);
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(from, folder + "/" + name,
                             std::filesystem::copy_options::skip_existing);
}

inline void InstallKvio2(const plat::testing::TempMachine& machine) {
  Place(machine, KVIO2_MODULE_PATH, "drive_c/Windows/System32", "KvIO2.dll");
}

// The journal lines whose "op" is op (every line when op is empty).
inline std::vector<nlohmann::json> Journal(const plat::testing::TempMachine& machine,
                                           const std::string& file, const std::string& op = "") {
  // Collects the matching entries in file order. A journal that does not exist yet cannot be
  // opened and gives an empty list, which lets tests assert that nothing was recorded.
  std::vector<nlohmann::json> lines;
  std::ifstream in(machine.Path(file));
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a malformed line yields a discarded value, which is no object and is
    // skipped by the next check.
    nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_object() && (op.empty() || entry.value("op", "") == op))
      lines.push_back(entry);
  }
  return lines;
}

inline std::vector<nlohmann::json> KvioJournal(const plat::testing::TempMachine& machine,
                                               const std::string& op = "") {
  return Journal(machine, "hardware/kvio-journal.jsonl", op);
}

// The helper program (board_isabus_holder) holding the ISA-bus mutex in another process.
class HolderProcess {
 public:
  explicit HolderProcess(const char* mode) {
    // The helper calls CreateEventA with the same names, so whichever side comes first creates the
    // event and the other gets a handle to it. Both are manual-reset and are requested
    // unsignalled.
    held_ = CreateEventW(nullptr, TRUE, FALSE, L"Global\\KOVO_TEST_ISABUS_HELD");
    release_ = CreateEventW(nullptr, TRUE, FALSE, L"Global\\KOVO_TEST_ISABUS_RELEASE");
    std::wstring program = plat::ToWindowsPath(ISABUS_HOLDER_PATH);
    std::wstring line = L"\"" + program + L"\" Global\\KOVO_TEST_ISABUS_HELD " +
                        L"Global\\KOVO_TEST_ISABUS_RELEASE " + plat::FromUtf8(mode);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    started_ = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &info_) != FALSE;
  }
  ~HolderProcess() {
    // Ends the helper before the event handles are closed, because Finish still signals release_.
    Finish();
    CloseHandle(held_);
    CloseHandle(release_);
  }
  bool WaitUntilHeld() {
    // The process handle ends the wait early when the helper exits without signalling, for example
    // after failing to get the mutex; the result is then WAIT_OBJECT_0 + 1 and the answer false.
    HANDLE waits[2] = {held_, info_.hProcess};
    return started_ && WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
  }
  void Finish() {
    if (!started_)
      return;
    // Lets the helper go on to release or abandon the mutex; waiting for its exit makes sure that
    // has happened before the caller tries to lock.
    SetEvent(release_);
    WaitForSingleObject(info_.hProcess, 30000);
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
    // Makes a second call, such as the one from the destructor after an explicit Finish, do
    // nothing.
    started_ = false;
  }

 private:
  HANDLE held_ = nullptr;
  HANDLE release_ = nullptr;
  PROCESS_INFORMATION info_ = {};
  bool started_ = false;
};

}  // namespace hardware_test
