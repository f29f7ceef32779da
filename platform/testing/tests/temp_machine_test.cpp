#include "temp_machine.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A temporary folder of its own stands in for the system's, so the sweep sees only this test's
// roots and nobody else's.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "kovo-sweep-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
    if (const char* previous = std::getenv("TMPDIR"))
      previous_ = previous;
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~TempFolder() {
    if (previous_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", previous_.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// A child process that makes a temporary machine and tells its root. With `stayAlive` it runs
// until `release` is closed; otherwise it ends at once without destroying the machine, as a
// killed run would.
struct MachineOwner {
  pid_t pid = -1;
  std::string root;
  int release = -1;
};

MachineOwner StartOwner(bool stayAlive) {
  int told[2];
  int hold[2];
  if (pipe(told) != 0 || pipe(hold) != 0)
    return {};
  const pid_t child = fork();
  if (child == 0) {
    close(told[0]);
    close(hold[1]);
    auto* machine = new plat::testing::TempMachine();
    const std::string root = machine->root() + "\n";
    if (write(told[1], root.data(), root.size()) != static_cast<ssize_t>(root.size()))
      _exit(1);
    close(told[1]);
    char byte;
    if (stayAlive)
      while (read(hold[0], &byte, 1) > 0) {
      }
    _exit(0);
  }
  close(told[1]);
  close(hold[0]);
  MachineOwner owner;
  owner.pid = child;
  owner.release = hold[1];
  char c;
  while (read(told[0], &c, 1) == 1 && c != '\n')
    owner.root += c;
  close(told[0]);
  return owner;
}

void Finish(MachineOwner& owner) {
  close(owner.release);
  int status = 0;
  waitpid(owner.pid, &status, 0);
}

TEST(TempMachineTest, SweepRemovesOnlyTheRootsOfDeadRuns) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());

  // Made first, so that this process has had its own sweep and the children (forked from it)
  // skip theirs.
  plat::testing::TempMachine own;
  MachineOwner alive = StartOwner(true);
  MachineOwner dead = StartOwner(false);
  Finish(dead);
  ASSERT_FALSE(dead.root.empty());
  ASSERT_FALSE(alive.root.empty());
  ASSERT_TRUE(fs::exists(dead.root + "/machine.json"));

  // A root from before owners were written, and a dead run's owner file under another name.
  const std::string unowned = folder.path() + "/kovo-machine-Unown1";
  fs::create_directories(unowned);
  const std::string otherName = dead.root + "-kept";
  fs::copy(dead.root, otherName, fs::copy_options::recursive);

  plat::testing::RemoveDeadMachineRoots();
  EXPECT_FALSE(fs::exists(dead.root));
  EXPECT_TRUE(fs::exists(alive.root + "/machine.json"));
  EXPECT_TRUE(fs::exists(own.root() + "/machine.json"));
  EXPECT_TRUE(fs::exists(unowned));
  EXPECT_TRUE(fs::exists(otherName));

  // Once its owner has ended, the live run's root is a leftover too.
  Finish(alive);
  plat::testing::RemoveDeadMachineRoots();
  EXPECT_FALSE(fs::exists(alive.root));
}

}  // namespace
