// The libraries a module needs that stand in its own folder, loaded for the time of its load.
#pragma once

#include <string>
#include <vector>

namespace plat {

class NeighbourLibraries {
 public:
  // `fd` is the module's open file, `hostPath` the name it was installed under.
  NeighbourLibraries(int fd, const std::string& hostPath);
  ~NeighbourLibraries();
  NeighbourLibraries(const NeighbourLibraries&) = delete;
  NeighbourLibraries& operator=(const NeighbourLibraries&) = delete;

 private:
  std::vector<void*> handles_;
};

}  // namespace plat
