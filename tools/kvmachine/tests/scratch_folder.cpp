/*
 * Gives each test a temporary folder of its own and removes it when the object goes out of scope.
 * Paths are built from the folder's name, and files are written and read as raw bytes, so
 * comparisons are exact.
 */
#include "scratch_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvmachine::testing {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
  std::string pattern = (fs::temp_directory_path() / "kvmachine-test-XXXXXX").string();
  // mkdtemp replaces the six X characters inside the string itself, so the pattern holds the real
  // path afterwards.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The form with an error code does not throw on a file system error, which matters in a
  // destructor.
  fs::remove_all(path_, ignored);
}

std::string ScratchFolder::Path(const std::string& relative) const {
  return path_ + "/" + relative;
}

void ScratchFolder::Write(const std::string& relative, const std::string& content) const {
  fs::path path = Path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // A file that cannot be opened gives an empty text, the same as an empty file.
  content << in.rdbuf();
  return content.str();
}

}  // namespace kvmachine::testing
