// A machine root in a fresh temporary folder for one test: it writes machine.json, points
// KOVO_MACHINE at itself for the life of the object and removes the folder afterwards.
#pragma once

#include <sys/types.h>

#include <string>

#include <nlohmann/json.hpp>

namespace plat::testing {

class TempMachine {
 public:
  explicit TempMachine(const nlohmann::json& description = nlohmann::json::object());
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  // The host path of the root, without a trailing slash.
  const std::string& root() const { return root_; }
  // root() + "/" + relative.
  std::string Path(const std::string& relative) const;
  void WriteDescription(const nlohmann::json& description) const;
  // Writes a file below the root, creating its folders.
  void WriteFile(const std::string& relative, const std::string& content) const;
  std::string ReadFile(const std::string& relative) const;

 private:
  std::string root_;
  std::string previous_;
  bool hadPrevious_ = false;
  // Locked for the life of the object: a root whose lock nobody holds belongs to a dead run.
  int ownerLock_ = -1;
  pid_t ownerPid_ = 0;
};

// Removes the temporary machine roots of runs that ended without removing them (killed, or
// ended by _exit). A root that some process still holds, or one without an owner file, is kept.
// Every process does this once, before its first temporary machine.
void RemoveDeadMachineRoots();

// The folder of the running test program, where the build puts the helper programs and modules
// that a test starts or loads.
std::string TestProgramFolder();

}  // namespace plat::testing
