// A machine root's registry as ordinary files: copied, archived, touched, edited by hand, damaged
// or mounted read-only, it reads every change that a call answered as done and loses none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "registry_peer_run.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

using plat::testing::RunPeer;
using plat::testing::TempMachine;

LSTATUS SetText(const wchar_t* name, const std::wstring& text) {
  return RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\KovoPeer", name, REG_SZ, text.c_str(),
                         static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

// Every file below `folder` by its path relative to it, with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file())
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[std::filesystem::relative(entry.path(), folder).string()] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

int Shell(const std::string& command) {
  return std::system(command.c_str());
}

// One value in the hive file, one only in its change log: the two places a change can be.
void WriteFoldedAndLogged() {
  ASSERT_EQ(SetText(L"Folded", L"in the file"), ERROR_SUCCESS);
  ASSERT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  ASSERT_EQ(SetText(L"Logged", L"in the log"), ERROR_SUCCESS);
}

TEST(RegistryMachineRoot, ACopiedRestoredOrTouchedRootReadsEveryAnsweredChange) {
  struct Way {
    const char* name;
    // Makes the registry folder of DST from that of SRC (the same folder for a touch).
    const char* command;
  };
  const Way ways[] = {
      {"cp -a", "cp -a SRC/registry DST/"},
      {"cp -r", "cp -r SRC/registry DST/"},
      {"tar",
       "tar -C SRC -cf SRC/../kovo-registry.tar registry && tar -C DST -xf "
       "SRC/../kovo-registry.tar && rm SRC/../kovo-registry.tar"},
      {"touch", "touch -d '+1 hour' SRC/registry/HKCU.json SRC/registry/HKCU.changes.jsonl"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    TempMachine original;
    WriteFoldedAndLogged();
    ASSERT_NE(original.ReadFile("registry/HKCU.changes.jsonl").find("Logged"), std::string::npos);
    const bool inPlace = std::string(way.name) == "touch";
    TempMachine copy;  // the root that KOVO_MACHINE names while it lives
    std::string command = way.command;
    for (auto [from, to] : {std::pair{"SRC", original.root()}, {"DST", copy.root()}})
      for (size_t at; (at = command.find(from)) != std::string::npos;)
        command.replace(at, 3, to);
    ASSERT_EQ(Shell(command), 0) << command;
    if (inPlace)
      setenv("KOVO_MACHINE", original.root().c_str(), 1);
    const std::string root = inPlace ? original.root() : copy.root();

    EXPECT_EQ(RunPeer({"expect", "Folded", "in the file"}), 0);
    EXPECT_EQ(RunPeer({"expect", "Logged", "in the log"}), 0);
    // A write in the copy starts from every earlier change, not from the hive file alone.
    ASSERT_EQ(RunPeer({"write", "Later", "after the copy"}), 0);
    EXPECT_EQ(RunPeer({"expect", "Logged", "in the log"}), 0);
    ASSERT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    for (const char* name : {"Folded", "Logged", "Later"})
      EXPECT_EQ(RunPeer({"expect", name,
                         name == std::string("Folded")   ? "in the file"
                         : name == std::string("Logged") ? "in the log"
                                                         : "after the copy"}),
                0)
          << name;
    EXPECT_FALSE(std::filesystem::exists(root + "/registry/HKCU.changes.jsonl.damaged"));
    if (inPlace)
      setenv("KOVO_MACHINE", copy.root().c_str(), 1);
  }
}

TEST(RegistryMachineRoot, ALogOfAnotherHiveFileIsLeftOutAndKeptAsideNeverCut) {
  TempMachine machine;
  ASSERT_EQ(SetText(L"FromTest", L"logged"), ERROR_SUCCESS);
  const std::string firstLog = machine.ReadFile("registry/HKCU.changes.jsonl");
  const std::string handMade =
      R"({"keys": {"Software": {"keys": {"KovoPeer": {"values": {"FromFile": "file"}}}}}})";
  machine.WriteFile("registry/HKCU.json", handMade);
  // Readers see the file as it is now; the log is not theirs, and no reader moves it.
  EXPECT_EQ(RunPeer({"expect", "FromFile", "file"}), 0);
  EXPECT_EQ(RunPeer({"expect", "FromTest", "logged"}), 2);
  EXPECT_EQ(machine.ReadFile("registry/HKCU.changes.jsonl"), firstLog);

  // The next change keeps the log aside, byte for byte, says where, and starts a log of its own.
  ASSERT_EQ(RunPeer({"write", "FromPeer", "after"}), 0);
  EXPECT_EQ(machine.ReadFile("registry/HKCU.changes.jsonl.damaged"), firstLog);
  const std::string debug = machine.ReadFile("debug.log");
  EXPECT_NE(debug.find(machine.Path("registry/HKCU.changes.jsonl") + ": kept aside as " +
                       machine.Path("registry/HKCU.changes.jsonl.damaged") +
                       ": it does not follow " + machine.Path("registry/HKCU.json")),
            std::string::npos)
      << debug;
  EXPECT_EQ(RunPeer({"expect", "FromPeer", "after"}), 0);
  EXPECT_EQ(RunPeer({"expect", "FromFile", "file"}), 0);

  // A second one goes beside the first, which stays as it was.
  const std::string secondLog = machine.ReadFile("registry/HKCU.changes.jsonl");
  machine.WriteFile("registry/HKCU.json", handMade + "\n");
  ASSERT_EQ(SetText(L"FromTest", L"again"), ERROR_SUCCESS);
  EXPECT_EQ(machine.ReadFile("registry/HKCU.changes.jsonl.damaged"), firstLog);
  EXPECT_EQ(machine.ReadFile("registry/HKCU.changes.jsonl.damaged-2"), secondLog);
  EXPECT_EQ(RunPeer({"expect", "FromTest", "again"}), 0);
  EXPECT_EQ(RunPeer({"expect", "FromPeer", "after"}), 2);
}

TEST(RegistryMachineRoot, TheFirstCallThatMeetsADamagedHiveNamesTheFileAndWhere) {
  struct Damage {
    const char* name;
    std::string file;   // below the registry folder, "" for a folder in the hive file's place
    std::string bytes;  // what the file holds
    std::string said;   // after the file's path
  };
  const std::string header = R"({"follows":{"bytes":0,"fnv1a":"cbf29ce484222325"},"log":7})"
                             "\n";
  const std::string change = R"([{"op":"set","key":["Software"],"name":"A","value":{"dword":1}}])"
                             "\n";
  const Damage damages[] = {
      {"hive file no JSON", "HKCU.json", "{\n  \"keys\": {\n    \"Software\": ,\n",
       ": line 3: not valid JSON"},
      {"log line no change", "HKCU.changes.jsonl", header + change + "[{\"op\":\"explode\"}]\n",
       ": line 3: not a list of changes"},
      {"log without its first line", "HKCU.changes.jsonl", change, ": line 1: not the line"},
      {"hive file a folder", "", "", ": is no file"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempMachine machine;
    if (damage.file.empty())
      std::filesystem::create_directories(machine.Path("registry/HKCU.json"));
    else
      machine.WriteFile("registry/" + damage.file, damage.bytes);
    const std::string path =
        machine.Path("registry/" + (damage.file.empty() ? "HKCU.json" : damage.file));
    DWORD size = 0;
    for (int call = 0; call < 2; ++call)
      EXPECT_EQ(
          RegGetValueW(HKEY_CURRENT_USER, L"Software", L"A", RRF_RT_ANY, nullptr, nullptr, &size),
          ERROR_CANTREAD);
    EXPECT_EQ(SetText(L"Lost", L"x"), ERROR_CANTREAD);
    const std::string debug = machine.ReadFile("debug.log");
    const size_t first = debug.find(path + damage.said);
    EXPECT_NE(first, std::string::npos) << debug;
    EXPECT_EQ(debug.find(path + damage.said, first + 1), std::string::npos)
        << "said once, not by every call: " << debug;
    if (!damage.file.empty()) {
      EXPECT_EQ(machine.ReadFile("registry/" + damage.file), damage.bytes);
    }
  }
}

// Makes `folder` read-only for this process alone: a mount namespace of its own (a user namespace
// too where this user may not make one), in which a read-only bind mount covers the folder.
// Empty when done, else why it cannot be done here.
std::string MountReadOnly(const std::string& folder) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("no mount namespace: ") + std::strerror(errno);
    auto write = [](const char* file, const std::string& text) {
      const int fd = open(file, O_WRONLY | O_CLOEXEC);
      const bool done =
          fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0)
        close(fd);
      return done;
    };
    if (!write("/proc/self/setgroups", "deny") ||
        !write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return "the user namespace's id maps cannot be written";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    return std::string("no read-only bind mount: ") + std::strerror(errno);
  return std::string();
}

TEST(RegistryMachineRoot, AReadOnlyRootReadsEveryValueAndRefusesChangesAsWriteProtected) {
  TempMachine machine;
  WriteFoldedAndLogged();
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kovo", L"Machine", REG_SZ, L"m",
                            2 * sizeof(WCHAR)),
            ERROR_SUCCESS);
  const auto before = FilesBelow(machine.root());

  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The checks run in fresh processes (the peers), so nothing this one holds is read.
    close(channel[0]);
    std::string said = MountReadOnly(machine.root());
    int code = 77;
    if (said.empty()) {
      code = 0;
      const std::vector<std::pair<std::vector<std::string>, int>> runs = {
          {{"expect", "Folded", "in the file"}, 0}, {{"expect", "Logged", "in the log"}, 0},
          {{"write", "Logged", "changed"}, 4},      {{"write", "New", "value"}, 4},
          {{"expect", "Logged", "in the log"}, 0},  {{"expect", "New", "value"}, 2},
      };
      for (const auto& [arguments, expected] : runs) {
        const int got = RunPeer(arguments);
        if (got != expected) {
          said += arguments[0] + " " + arguments[1] + ": exit " + std::to_string(got) + ", not " +
                  std::to_string(expected) + "\n";
          code = 1;
        }
      }
      // A machine-wide read and a flush, in this process, as a program reads at its start.
      DWORD size = 0;
      if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kovo", L"Machine", RRF_RT_REG_SZ, nullptr,
                       nullptr, &size) != ERROR_SUCCESS)
        said += "HKLM read failed\n", code = 1;
      HKEY key = nullptr;
      const LSTATUS created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kovo\\New", 0,
                                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
      if (created != ERROR_WRITE_PROTECT)
        said += "create key answered " + std::to_string(created) + "\n", code = 1;
      if (const LSTATUS flushed = RegFlushKey(HKEY_CURRENT_USER); flushed != ERROR_WRITE_PROTECT)
        said += "flush answered " + std::to_string(flushed) + "\n", code = 1;
    }
    if (!said.empty() && ::write(channel[1], said.data(), said.size()) < 0)
      code = 1;
    _exit(code);
  }
  close(channel[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<size_t>(n));
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "this machine cannot make a read-only mount: " << said;
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  EXPECT_EQ(FilesBelow(machine.root()), before) << "nothing on the read-only root moved";
}

}  // namespace
