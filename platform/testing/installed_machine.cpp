#include "installed_machine.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "run_program.h"

namespace fs = std::filesystem;

namespace plat::testing {
namespace {

std::string MakeScratchFolder() {
  std::string pattern = (fs::temp_directory_path() / "kovo-installed-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("no scratch folder for an installed machine");
  return pattern;
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
}

nlohmann::json ReadJson(const fs::path& path) {
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error("cannot read " + path.string());
  return nlohmann::json::parse(in);
}

// The built-in install table cut down to the named files.
nlohmann::json InstallTable(const std::vector<std::string>& installed) {
  nlohmann::json table = ReadJson(fs::path(KOVO_SOURCE_DIR) / "tools/kvmachine/install-table.json");
  nlohmann::json entries = nlohmann::json::array();
  for (const nlohmann::json& entry : table["entries"])
    for (const std::string& file : installed)
      if (entry.value("file", "") == file)
        entries.push_back(entry);
  table["entries"] = entries;
  return table;
}

void Kvmachine(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {KVMACHINE_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  RunOptions options;
  // The tool only lays out the machine here; its own leaks are its tests' business.
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  const ProgramRun run = RunProgram(words, options);
  if (run.status != 0) {
    std::string line;
    for (const std::string& word : words)
      line += (line.empty() ? "" : " ") + word;
    throw std::runtime_error(line + " ended with " + std::to_string(run.status) + "\n" +
                             run.output + run.errors);
  }
}

}  // namespace

nlohmann::json SourceDescription(const std::string& name) {
  const fs::path source = fs::path(KOVO_SOURCE_DIR) / "machines" / name;
  nlohmann::json description = ReadJson(source / "machine.json");
  if (description.contains("extends") && description["extends"].is_string())
    description["extends"] = (source / description["extends"].get<std::string>()).string();
  return description;
}

std::string SourceDescriptionFiles(const std::string& name) {
  const fs::path files = fs::path(KOVO_SOURCE_DIR) / "machines" / name / "files";
  std::error_code ignored;
  return fs::is_directory(files, ignored) ? files.string() : std::string();
}

InstalledMachine::InstalledMachine(const MachineLayout& layout) {
  scratch_ = MakeScratchFolder();
  root_ = scratch_ + "/machine";
  try {
    const fs::path description = fs::path(scratch_) / "description";
    fs::create_directories(description);
    WriteText(description / "machine.json", layout.description.dump(2));
    if (!layout.filesFolder.empty())
      fs::copy(layout.filesFolder, description / "files", fs::copy_options::recursive);
    Kvmachine({"init", root_, "--from", description.string()});
    std::vector<std::string> install = {"install", root_, "--build", KOVO_BUILD_DIR};
    if (!layout.installed.empty()) {
      const std::string table = scratch_ + "/install-table.json";
      WriteText(table, InstallTable(layout.installed).dump(2));
      install.insert(install.end(), {"--table", table});
    }
    Kvmachine(install);
  } catch (...) {
    Clear();
    throw;
  }
  if (layout.selected) {
    selected_ = true;
    if (const char* previous = std::getenv("KOVO_MACHINE")) {
      hadPreviousMachine_ = true;
      previousMachine_ = previous;
    }
    setenv("KOVO_MACHINE", root_.c_str(), 1);
  }
}

InstalledMachine::~InstalledMachine() {
  if (selected_) {
    if (hadPreviousMachine_)
      setenv("KOVO_MACHINE", previousMachine_.c_str(), 1);
    else
      unsetenv("KOVO_MACHINE");
  }
  Clear();
}

void InstalledMachine::Clear() {
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
}

std::string InstalledMachine::Path(const std::string& relative) const {
  return root_ + "/" + relative;
}

std::string InstalledMachine::HostPath(const std::string& windowsPath) const {
  std::string path = windowsPath;
  for (char& c : path)
    if (c == '\\')
      c = '/';
  if (path.size() >= 2 && path[1] == ':')
    path = "drive_" + std::string(1, static_cast<char>(std::tolower(path[0]))) + path.substr(2);
  return root_ + "/" + path;
}

}  // namespace plat::testing
