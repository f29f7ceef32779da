// A stand-in's state in <root>/<folder>/state.json, shared by every process of the machine.
// Writers hold an exclusive lock on <folder>/state.lock, whose first eight bytes count the writes,
// and replace the file in one rename. A process parses the file again only after it changed: a
// read whose count and file identity are those it parsed last answers from memory without taking
// the lock; any difference sends it to read under a shared lock. A file that does not parse is
// never written over: the next writer moves it aside to state.json.damaged (.damaged-2, ...), says
// so on the debugger output and on stderr, and starts again from nothing.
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

  // Runs `change` under the exclusive lock on the current state (null when there is none).
  // `change` edits the state in place and answers whether it changed anything; only then is the
  // state written. A `change` that throws leaves the state as the file holds it, and the
  // exception goes on to the caller. Throws std::runtime_error when the state cannot be locked or
  // written.
  void Update(const std::function<bool(nlohmann::json& state)>& change) const;

  // The host path of the folder, made when missing.
  std::string Folder() const;

 private:
  std::string folder_;
  std::string owner_;
};

// Appends `line` (a whole line with its line end) to <folder>/<name> in one write, so that lines
// of several processes never mix and a line written is kept even when the process is killed right
// after. The file stays open between lines; one removed meanwhile is made again.
void AppendLine(const std::string& folder, const std::string& name, const std::string& line);

}  // namespace statefile
