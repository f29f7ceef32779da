#include "temp_machine.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace plat::testing {

TempMachine::TempMachine(const nlohmann::json& description) {
  std::string pattern = (fs::temp_directory_path() / "kovo-machine-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::create_directories(root_ + "/drive_c/Windows/System32");
  fs::create_directories(root_ + "/drive_c/ProgramData");
  fs::create_directories(root_ + "/registry");
  fs::create_directories(root_ + "/run");
  WriteDescription(description);
  if (const char* previous = std::getenv("KOVO_MACHINE")) {
    previous_ = previous;
    hadPrevious_ = true;
  }
  setenv("KOVO_MACHINE", root_.c_str(), 1);
}

TempMachine::~TempMachine() {
  if (hadPrevious_)
    setenv("KOVO_MACHINE", previous_.c_str(), 1);
  else
    unsetenv("KOVO_MACHINE");
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string TempMachine::Path(const std::string& relative) const {
  return root_ + "/" + relative;
}

void TempMachine::WriteDescription(const nlohmann::json& description) const {
  WriteFile("machine.json", description.dump(2));
}

void TempMachine::WriteFile(const std::string& relative, const std::string& content) const {
  fs::path path = Path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
}

std::string TempMachine::ReadFile(const std::string& relative) const {
  std::ifstream in(Path(relative), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string TestProgramFolder() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0)
    return ".";
  return fs::path(std::string(buffer, static_cast<size_t>(n))).parent_path().string();
}

}  // namespace plat::testing
