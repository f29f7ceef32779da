// The built files of a build folder, found by file name wherever the build put them.
#pragma once

#include <map>
#include <string>

namespace kvmachine {

class BuildIndex {
 public:
  // Indexes the regular files under `buildFolder`. Machine roots (folders holding a machine.json,
  // such as a demo machine laid out inside the build folder) are not searched: the copies
  // installed there are not built files. Of several files with one name the one nearest the top
  // wins, then the first in name order, so the choice is the same on every run.
  explicit BuildIndex(const std::string& buildFolder);

  // The host path of the built file `name`; empty when the build has none.
  std::string Find(const std::string& name) const;

 private:
  struct Candidate {
    size_t depth;
    std::string path;
  };
  std::map<std::string, Candidate> files_;
};

}  // namespace kvmachine
