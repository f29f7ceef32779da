/*
 * Creates and removes the temporary folders that stand for a machine during a test. A locked owner
 * file marks each root as in use; the kernel drops the lock when the last process holding it ends,
 * so a later run can tell a leftover from a live root. The first machine of a process sweeps such
 * leftovers and registers an exit handler for roots that are never destroyed. Process ids are kept
 * beside the roots, so a forked child leaves its parent's folders alone.
 */
#include "temp_machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace fs = std::filesystem;

namespace plat::testing {
namespace {

constexpr std::string_view kRootPrefix = "kovo-machine-";
constexpr size_t kRootSuffixLength = 6;  // what mkdtemp puts for XXXXXX
constexpr char kOwnerFile[] = ".kovo-owner";

// The name must be the 13-character prefix and 6 letters or digits, 19 characters in all.
// "kovo-machine-Unown1" passes; the same name with "-kept" after it does not.
bool IsMachineRootName(const std::string& name) {
  if (name.size() != kRootPrefix.size() + kRootSuffixLength ||
      name.compare(0, kRootPrefix.size(), kRootPrefix) != 0)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kRootPrefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Roots still standing at exit() belong to machines that were never destroyed (a fuzz run's or a
// benchmark's machine lives for the whole process).
struct LiveRoots {
  std::mutex mutex;
  std::map<std::string, pid_t> owners;
};

LiveRoots& Live() {
  static auto* live = new LiveRoots;
  return *live;
}

void RemoveLiveRootsAtExit() {
  LiveRoots& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  for (const auto& [root, owner] : live.owners) {
    // A forked child inherits both this list and the exit handler, so it must skip the roots its
    // parent made.
    if (owner != getpid())
      continue;
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  live.owners.clear();
}

void PrepareProcessOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    RemoveDeadMachineRoots();
    std::atexit(RemoveLiveRootsAtExit);
  });
}

// The lock is taken under a name that nobody looks for and only then moved into place, so a sweep
// never sees an owner file that is not yet locked.
int LockOwnerFile(const std::string& root) {
  const std::string fresh = root + "/" + kOwnerFile + ".new";
  // O_CLOEXEC keeps programs started by a test from inheriting the descriptor and holding the lock
  // after the test has ended.
  const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return -1;
  const std::string pid = std::to_string(getpid()) + "\n";
  // The lock belongs to the open file and not to its name, so it survives the rename. On success
  // the caller owns the descriptor and keeps the lock by leaving it open.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()) ||
      rename(fresh.c_str(), (root + "/" + kOwnerFile).c_str()) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void RemoveDeadMachineRoots() {
  std::error_code error;
  const fs::path folder = fs::temp_directory_path(error);
  if (error)
    return;
  fs::directory_iterator entries(folder, error);
  if (error)
    return;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error)
      return;
    const fs::path root = entries->path();
    std::error_code ignored;
    // symlink_status does not follow links, so a link with a fitting name is passed over.
    if (!IsMachineRootName(root.filename().string()) ||
        !fs::is_directory(fs::symlink_status(root, ignored)))
      continue;
    // A root without an owner file is kept: it may be one whose constructor has not got that far
    // yet. This separate open also conflicts with a lock held by this same process, so its own
    // live roots stay.
    const int fd = open((root / kOwnerFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      continue;
    // Held until the folder is gone, so two sweeps never remove the same root.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
      fs::remove_all(root, ignored);
    close(fd);
  }
}

TempMachine::TempMachine(const nlohmann::json& description) {
  PrepareProcessOnce();
  std::string pattern = (fs::temp_directory_path() / "kovo-machine-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  ownerPid_ = getpid();
  // The destructor does not run when a constructor throws, so the handler undoes each step itself.
  // The lock is closed after the folder is gone.
  try {
    ownerLock_ = LockOwnerFile(root_);
    if (ownerLock_ < 0)
      throw std::runtime_error("cannot lock " + root_);
    {
      LiveRoots& live = Live();
      std::lock_guard<std::mutex> lock(live.mutex);
      live.owners[root_] = ownerPid_;
    }
    fs::create_directories(root_ + "/drive_c/Windows/System32");
    fs::create_directories(root_ + "/drive_c/ProgramData");
    fs::create_directories(root_ + "/registry");
    fs::create_directories(root_ + "/run");
    WriteDescription(description);
  } catch (...) {
    {
      LiveRoots& live = Live();
      std::lock_guard<std::mutex> lock(live.mutex);
      live.owners.erase(root_);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    if (ownerLock_ >= 0)
      close(ownerLock_);
    throw;
  }
  // The variable is touched only once the root is complete, so a failed construction leaves it as
  // it was.
  if (const char* previous = std::getenv("KOVO_MACHINE")) {
    previous_ = previous;
    hadPrevious_ = true;
  }
  setenv("KOVO_MACHINE", root_.c_str(), 1);
}

// Machines that overlap must be destroyed in reverse order. If A is made before B and destroyed
// first, B's destructor points KOVO_MACHINE back at A's removed root.
TempMachine::~TempMachine() {
  if (hadPrevious_)
    setenv("KOVO_MACHINE", previous_.c_str(), 1);
  else
    unsetenv("KOVO_MACHINE");
  {
    LiveRoots& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.owners.erase(root_);
  }
  // A forked child that unwinds must not take its parent's root away.
  if (getpid() == ownerPid_) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  close(ownerLock_);
}

std::string TempMachine::Path(const std::string& relative) const {
  // Plain joining keeps a leading slash below the root, where the path operator `/` would drop the
  // root.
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

// A missing file reads as an empty string, the same as an empty one.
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
  // readlink writes no terminator, so the string is built from the returned length.
  return fs::path(std::string(buffer, static_cast<size_t>(n))).parent_path().string();
}

}  // namespace plat::testing
