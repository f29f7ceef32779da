/*
 * Keeps the services' run states as one JSON object, keyed by lower-cased UTF-8 name. Both public
 * calls take the folder lock, load the whole file and pick out one entry, or build a starting
 * state from the machine description when there is none. A change then writes the whole object
 * back. The lock must be taken before the load and held past the save, or one process could
 * overwrite another's update.
 */
#include "service_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "machine_journal.h"
#include "plat/machine.h"
#include "plat/text.h"

namespace plat::services {
namespace {

constexpr const char* kStateFile = "services/state.json";
constexpr const char* kLockFile = "services/.lock";

// Locks a file of its own because SaveStates replaces the state file by renaming, and a lock on
// that file would stay with the replaced one. Closing the descriptor releases the lock.
class FolderLock {
 public:
  FolderLock() {
    fd_ = open(MachineFile(kLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      // A signal can interrupt the wait, so it is taken up again.
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0)
      close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

std::string KeyOf(const std::wstring& name) {
  return ToUtf8(ToLower(name));
}

// A file that is missing, doesn't parse or holds something other than an object counts as no
// entries at all.
nlohmann::json LoadStates() {
  std::ifstream in(MachineFile(kStateFile));
  if (!in)
    return nlohmann::json::object();
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json states = nlohmann::json::parse(text.str(), nullptr, false);
  return states.is_object() ? states : nlohmann::json::object();
}

bool SaveStates(const nlohmann::json& states) {
  const std::string path = MachineFile(kStateFile);
  const std::string partial = path + ".partial";
  {
    // The inner block closes the stream, so buffered text is written out before the rename.
    std::ofstream out(partial, std::ios::trunc);
    out << states.dump(2) << "\n";
    if (!out)
      return false;
  }
  // The rename swaps the file in one step, so a reader finds the old text or the new, not half of
  // one.
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

DWORD Number(const nlohmann::json& object, const char* member, DWORD fallback) {
  auto found = object.find(member);
  // Negative, fractional and text values give the fallback too.
  return found != object.end() && found->is_number_unsigned() ? found->get<DWORD>() : fallback;
}

// The starting state that the machine description gives a service.
RunState DescribedState(const std::wstring& name) {
  RunState state;
  const nlohmann::json description = MachineDescription();
  auto section = description.find("services");
  if (section == description.end() || !section->is_object())
    return state;
  for (const auto& [serviceName, entry] : section->items()) {
    if (!EqualsNoCase(FromUtf8(serviceName), name) || !entry.is_object())
      continue;
    if (entry.value("state", "") == "running") {
      state.state = SERVICE_RUNNING;
      state.win32ExitCode = NO_ERROR;
    }
  }
  return state;
}

RunState FromJson(const nlohmann::json& entry, const std::wstring& name) {
  if (!entry.is_object())
    return DescribedState(name);
  RunState state;
  state.state = Number(entry, "state", SERVICE_STOPPED);
  state.processId = Number(entry, "pid", 0);
  state.win32ExitCode = Number(entry, "win32ExitCode", ERROR_SERVICE_NEVER_STARTED);
  state.serviceSpecificExitCode = Number(entry, "serviceSpecificExitCode", 0);
  state.checkPoint = Number(entry, "checkPoint", 0);
  // The valid states run from 1 to 7, so a stored 0 or 9 is read as stopped.
  if (state.state < SERVICE_STOPPED || state.state > SERVICE_PAUSED)
    state.state = SERVICE_STOPPED;
  return state;
}

// The member names must match those that FromJson reads.
nlohmann::json ToJson(const RunState& state, const std::wstring& name) {
  return {{"name", ToUtf8(name)},
          {"state", state.state},
          {"pid", state.processId},
          {"win32ExitCode", state.win32ExitCode},
          {"serviceSpecificExitCode", state.serviceSpecificExitCode},
          {"checkPoint", state.checkPoint}};
}

}  // namespace

RunState ReadRunState(const std::wstring& name) {
  FolderLock lock;
  const nlohmann::json states = LoadStates();
  auto entry = states.find(KeyOf(name));
  return entry == states.end() ? DescribedState(name) : FromJson(*entry, name);
}

bool ChangeRunState(const std::wstring& name, const std::function<bool(RunState*)>& change) {
  FolderLock lock;
  nlohmann::json states = LoadStates();
  const std::string key = KeyOf(name);
  auto entry = states.find(key);
  RunState state = entry == states.end() ? DescribedState(name) : FromJson(*entry, name);
  // The callback runs with the lock held. Calling ReadRunState or ChangeRunState inside it would
  // open the lock file again and wait for a lock this same call holds.
  if (!change(&state))
    return false;
  states[key] = ToJson(state, name);
  return SaveStates(states);
}

}  // namespace plat::services
