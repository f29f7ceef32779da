/*
 * Builds a machine on disk for one test and takes it down again. The constructor writes a
 * description into a scratch folder, runs kvmachine to lay out the root from it and to install the
 * built files, and only then points KOVO_MACHINE at the root if asked to. The destructor puts the
 * variable back, waits for or kills the programs whose environment names the root, and deletes the
 * folder last. Description, install table and root all lie in that scratch folder, so one removal
 * clears them together.
 */
#include "installed_machine.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "run_program.h"

namespace fs = std::filesystem;

namespace plat::testing {
namespace {

std::string MakeScratchFolder() {
  // mkdtemp replaces the six X's inside this string, so the pattern becomes the name of the folder
  // it made.
  std::string pattern = (fs::temp_directory_path() / "kovo-installed-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("no scratch folder for an installed machine");
  return pattern;
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Covers a failed open as well: writing to a stream that did not open leaves it in a failed
  // state.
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
  // Only the entries are replaced; the table's other keys pass through as they were read.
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
    // The output already holds standard error, since the options leave the two joined; the errors
    // add text only when the tool could not be started.
    throw std::runtime_error(line + " ended with " + std::to_string(run.status) + "\n" +
                             run.output + run.errors);
  }
}

// The processes whose environment names the machine: the programs started on it. The test's own
// process names it only after it started, so it is never among them.
std::vector<pid_t> ProgramsOn(const std::string& root) {
  std::vector<pid_t> programs;
  const std::string named = "KOVO_MACHINE=" + root;
  std::error_code error;
  for (fs::directory_iterator item("/proc", error), end; !error && item != end;
       item.increment(error)) {
    const std::string name = item->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid())
      continue;
    // A process that has ended meanwhile, or whose environment may not be read, yields no entries
    // and is passed over.
    std::ifstream in(item->path() / "environ", std::ios::binary);
    std::string entry;
    while (std::getline(in, entry, '\0')) {
      // The root is held without a trailing slash, but a program may have been given it with one;
      // both spellings count. A longer path that merely starts with the root does not.
      if (entry == named || entry == named + "/") {
        programs.push_back(pid);
        break;
      }
    }
  }
  return programs;
}

// Waits until the process has ended; false when it still runs at the deadline.
bool WaitForEnd(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  // These programs need not be children of the test, so waitpid cannot serve. A pidfd becomes
  // readable when its process ends; ESRCH means it was gone before the call.
  const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (handle < 0)
    return errno == ESRCH;
  bool ended = false;
  for (;;) {
    // Taken anew on each pass, so a wait interrupted by a signal does not start its full time
    // again. It is held at zero or above because poll takes a negative timeout as no limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd exited{handle, POLLIN, 0};
    const int ready = poll(&exited, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready > 0) {
      ended = true;
      break;
    }
    if (ready == 0 || errno != EINTR)
      break;
  }
  close(handle);
  return ended;
}

// A program that a test started and left running would write into the machine after it is
// removed (and into a new one that reuses its name): each is waited for, and ended when it does
// not end on its own in time.
void EndProgramsOn(const std::string& root) {
  constexpr auto kGrace = std::chrono::seconds(30);
  // One deadline for all programs together: if the first uses up the 30 seconds, the next gets a
  // poll with timeout 0 and is killed unless it has already ended.
  const auto deadline = std::chrono::steady_clock::now() + kGrace;
  // Ended programs may have started others meanwhile: the list is taken again until it is empty.
  std::vector<pid_t> givenUp;
  for (std::vector<pid_t> programs = ProgramsOn(root); !programs.empty();
       programs = ProgramsOn(root)) {
    // A process that outlasts even the kill may still be listed. Dropping those already given up
    // lets the loop finish instead of killing the same one forever.
    std::erase_if(programs, [&](pid_t pid) {
      return std::find(givenUp.begin(), givenUp.end(), pid) != givenUp.end();
    });
    if (programs.empty())
      break;
    for (const pid_t pid : programs) {
      if (WaitForEnd(pid, deadline))
        continue;
      givenUp.push_back(pid);
      std::fprintf(stderr, "installed machine %s: program %d still ran at its removal; ended\n",
                   root.c_str(), static_cast<int>(pid));
      kill(pid, SIGKILL);
      WaitForEnd(pid, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    }
  }
}

}  // namespace

nlohmann::json SourceDescription(const std::string& name) {
  const fs::path source = fs::path(KOVO_SOURCE_DIR) / "machines" / name;
  nlohmann::json description = ReadJson(source / "machine.json");
  // An absolute base stays as it is, because joining a path with an absolute one yields the
  // latter.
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
    // The root must be laid out before the install that follows can put files into it.
    Kvmachine({"init", root_, "--from", description.string()});
    std::vector<std::string> install = {"install", root_, "--build", KOVO_BUILD_DIR};
    if (!layout.installed.empty()) {
      const std::string table = scratch_ + "/install-table.json";
      WriteText(table, InstallTable(layout.installed).dump(2));
      install.insert(install.end(), {"--table", table});
    }
    Kvmachine(install);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the scratch folder is
    // removed here.
    Clear();
    throw;
  }
  if (layout.selected) {
    selected_ = true;
    if (const char* previous = std::getenv("KOVO_MACHINE")) {
      hadPreviousMachine_ = true;
      // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
      // The separate flag tells a variable set to nothing from one not set at all.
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
  // Must come before the removal, or a program still running could write into the folder while it
  // is being deleted.
  EndProgramsOn(root_);
  Clear();
}

void InstalledMachine::Clear() {
  // Errors are dropped: this runs in the destructor and while another exception is being passed
  // on.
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
  // "D:\Data\x.txt" is "D:/Data/x.txt" by now and becomes "drive_d/Data/x.txt". Only the drive
  // letter is lowered; a path without a drive goes straight below the root.
  if (path.size() >= 2 && path[1] == ':')
    path = "drive_" + std::string(1, static_cast<char>(std::tolower(path[0]))) + path.substr(2);
  return root_ + "/" + path;
}

}  // namespace plat::testing
