// A fresh temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace kvmachine::testing {

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // path() + "/" + relative.
  std::string Path(const std::string& relative) const;
  const std::string& path() const { return path_; }
  // Writes a file below the folder, creating its folders.
  void Write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);

}  // namespace kvmachine::testing
