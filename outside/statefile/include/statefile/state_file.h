// A stand-in's state in <root>/<folder>/state.json, shared by every process of the machine.
// Readers hold a shared lock and writers an exclusive one on <folder>/state.lock, whose first
// eight bytes count the writes, so that a process parses the file again only after it changed;
// a writer replaces the file in one rename. A file that does not parse is never written over: the
// next writer moves it aside to state.json.damaged (.damaged-2, ...), says so on the debugger
// output and on stderr, and starts again from nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace statefile {

class StateFile {
 public:
  // `folder` below the machine root ("fanservice"); `owner` names the stand-in in messages.
  StateFile(std::string folder, std::string owner);

  // The state as it is now; null when there is none yet or the file is damaged.
  std::shared_ptr<const nlohmann::json> Read() const;

  // Runs `change` under the exclusive lock on the current state (null when there is none) and
  // writes the result when `change` returns true. Throws std::runtime_error when the state
  // cannot be locked or written.
  void Update(const std::function<bool(nlohmann::json& state)>& change) const;

  // The host path of the folder, made when missing.
  std::string Folder() const;

 private:
  std::string folder_;
  std::string owner_;
};

}  // namespace statefile
