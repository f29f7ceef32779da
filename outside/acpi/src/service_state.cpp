#include "service_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "bios_description.h"
#include "plat/machine.h"

namespace acpi_service {
namespace {

using nlohmann::json;

std::string StateFolder() {
  std::string folder = plat::MachineRoot() + "/acpi";
  mkdir(folder.c_str(), 0755);
  return folder;
}

class StateLock {
 public:
  StateLock(const std::string& folder, bool exclusive) {
    fd_ = open((folder + "/state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
      throw std::runtime_error("cannot open the ACPI state lock");
    int result;
    do {
      result = flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      close(fd_);
      throw std::runtime_error("cannot lock the ACPI state");
    }
  }
  ~StateLock() { close(fd_); }  // closing drops the lock
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  int fd_ = -1;
};

// A state file that does not parse is treated as empty rather than stopping the service: the
// description's values then hold, as after a BIOS reset.
json ReadStateFile(const std::string& folder) {
  std::ifstream file(folder + "/state.json");
  if (!file)
    return json::object();
  std::stringstream text;
  text << file.rdbuf();
  json state = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  return state.is_object() ? state : json::object();
}

void ReplaceStateFile(const std::string& folder, const json& state) {
  std::string partial = folder + "/.state.json." + std::to_string(getpid());
  {
    std::ofstream file(partial, std::ios::trunc);
    file << state.dump(2) << "\n";
    file.flush();
    if (!file)
      throw std::runtime_error("cannot write the ACPI state");
  }
  if (rename(partial.c_str(), (folder + "/state.json").c_str()) != 0) {
    unlink(partial.c_str());
    throw std::runtime_error("cannot replace the ACPI state");
  }
}

json ReadLocked() {
  std::string folder = StateFolder();
  StateLock lock(folder, /*exclusive=*/false);
  return ReadStateFile(folder);
}

void Update(const std::function<void(json&)>& change) {
  std::string folder = StateFolder();
  StateLock lock(folder, /*exclusive=*/true);
  json state = ReadStateFile(folder);
  change(state);
  ReplaceStateFile(folder, state);
}

std::string BufferKey(uint32_t id, uint32_t argument) {
  return std::to_string(id) + "/" + std::to_string(argument);
}

}  // namespace

std::optional<uint32_t> ServiceState::ReadValue(uint32_t id) {
  json state = ReadLocked();
  std::string key = std::to_string(id);
  if (state.contains("values") && state["values"].is_object() && state["values"].contains(key) &&
      state["values"][key].is_number_unsigned())
    return state["values"][key].get<uint32_t>();
  return std::nullopt;
}

void ServiceState::WriteValue(uint32_t id, uint32_t value) {
  Update([&](json& state) {
    if (!state.contains("values") || !state["values"].is_object())
      state["values"] = json::object();
    state["values"][std::to_string(id)] = value;
  });
}

std::optional<std::string> ServiceState::ReadBuffer(uint32_t id, uint32_t argument) {
  json state = ReadLocked();
  std::string key = BufferKey(id, argument);
  if (state.contains("buffers") && state["buffers"].is_object() && state["buffers"].contains(key) &&
      state["buffers"][key].is_string()) {
    try {
      return HexToBytes(state["buffers"][key].get<std::string>(), "state");
    } catch (const DescriptionError&) {
    }
  }
  return std::nullopt;
}

void ServiceState::WriteBuffer(uint32_t id, uint32_t argument, const std::string& bytes) {
  Update([&](json& state) {
    if (!state.contains("buffers") || !state["buffers"].is_object())
      state["buffers"] = json::object();
    state["buffers"][BufferKey(id, argument)] = BytesToHex(bytes);
  });
}

}  // namespace acpi_service
