/*
 * Turns a program name into a host path and starts that file as a child with posix_spawn.
 * LocateProgram does the lookup over a folder list that ProgramSearchFolders can supply, and
 * Launch takes the finished request from there. Launch settles signals, folder, argv and
 * environment before the spawn, then ties the new pid to a shared ProcessState, a reaper thread
 * and two handles. A failed spawn comes back as a Windows error code, and setting the last error
 * is left to the caller.
 */
#include "process_launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "plat/machine.h"
#include "plat/text.h"
#include "process_objects.h"
#include "process_search_path.h"

extern char** environ;

namespace plat {
namespace {

constexpr char kMachineVariable[] = "KOVO_MACHINE";

bool HasExecuteBit(const std::string& hostPath) {
  struct stat info;
  return stat(hostPath.c_str(), &info) == 0 && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

// Takes the error number that posix_spawn returns, not errno. The path is needed because EACCES
// alone does not tell a missing execute bit from a refused access.
DWORD SpawnError(int error, const std::string& program) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOEXEC:
    case ELIBBAD:
      return ERROR_BAD_EXE_FORMAT;
    case EACCES:
    case EPERM:
      // A file that is no program (no execute bit) is a bad format to Windows, not a denial.
      return HasExecuteBit(program) ? ERROR_ACCESS_DENIED : ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case E2BIG:
      return ERROR_BAD_ARGUMENTS;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// The child's environment: the requested one (or ours) with the machine of this process, so that
// the child finds the same machine without looking for it.
std::vector<std::string> ChildEnvironment(const LaunchRequest& request) {
  std::vector<std::string> entries;
  if (request.environment) {
    entries = *request.environment;
  } else {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
      entries.emplace_back(*entry);
  }
  std::string root;
  if (!FindMachineRoot(&root))
    return entries;
  // The '=' belongs to the prefix so that only the exact name matches: an entry such as
  // KOVO_MACHINE_X=1 differs at the 13th character and stays as it is.
  const std::string prefix = std::string(kMachineVariable) + "=";
  bool present = false;
  for (std::string& entry : entries) {
    if (entry.compare(0, prefix.size(), prefix) != 0)
      continue;
    // Our own environment names this process's machine; an explicit block keeps what it says.
    if (!request.environment)
      entry = prefix + root;
    present = true;
  }
  if (!present)
    entries.push_back(prefix + root);
  return entries;
}

// Owns the two spawn structures for one launch. Copying is off because two copies would destroy
// the same structures twice.
class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // A new program starts with no blocked signals and default handlers, as a Windows process
  // starts without anything of its parent's signal state.
  void ResetSignals() {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    // The two sets above take effect only with these flags; without them the child would inherit
    // the signal mask and the ignored signals of this process.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  // The change is only recorded here and happens in the child, so this process keeps its own
  // folder. Returns an error number, 0 on success.
  int ChangeDirectory(const std::string& directory) {
    return posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str());
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// The pointers borrow from the strings, so `texts` has to outlive the result and stay unchanged
// while it is used. The null at the end is how argv and envp mark their end.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool IsDirectory(const std::string& hostPath) {
  struct stat info;
  return stat(hostPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::vector<std::wstring> ProgramSearchFolders() {
  std::vector<std::wstring> folders{FolderOf(ExecutableWindowsPath()), CurrentFolder(),
                                    SystemFolder(), WindowsFolder()};
  for (std::wstring& folder : PathVariableFolders())
    folders.push_back(std::move(folder));
  return folders;
}

std::optional<std::string> LocateProgram(const std::wstring& name,
                                         const std::vector<std::wstring>& folders) {
  if (name.empty())
    return std::nullopt;
  auto find = [&folders](const std::wstring& candidate) -> std::optional<std::string> {
    if (HasFolderPart(candidate)) {
      std::string hostPath = ToHostPath(candidate);
      if (IsRegularFile(hostPath))
        return hostPath;
      return std::nullopt;
    }
    return FindInFolders(folders, candidate);
  };
  // The plain name goes through the whole list before .exe is tried: with folders A and B, a file
  // B\tool wins over A\tool.exe.
  if (std::optional<std::string> found = find(name))
    return found;
  if (!HasExtension(name))
    return find(name + L".exe");
  return std::nullopt;
}

DWORD Launch(const LaunchRequest& request, PROCESS_INFORMATION* information) {
  SpawnSettings settings;
  settings.ResetSignals();
  if (!request.directory.empty()) {
    // Tested before the spawn, because a failed change of folder in the child would come back as
    // ENOENT and read as a missing program.
    if (!IsDirectory(request.directory))
      return ERROR_DIRECTORY;
    if (settings.ChangeDirectory(request.directory) != 0)
      return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::vector<std::string> arguments;
  for (const std::wstring& argument : request.arguments)
    arguments.push_back(ToUtf8(argument));
  if (arguments.empty())
    arguments.push_back(request.program);
  std::vector<std::string> environment = ChildEnvironment(request);
  std::vector<char*> argv = PointersTo(arguments);
  std::vector<char*> envp = PointersTo(environment);

  pid_t pid = 0;
  const std::string& executable = request.executable.empty() ? request.program : request.executable;
  // posix_spawn takes the path as it stands, with no PATH search, and returns the error instead of
  // setting errno.
  int error = posix_spawn(&pid, executable.c_str(), settings.actions(), settings.attributes(),
                          argv.data(), envp.data());
  if (error != 0)
    return SpawnError(error, request.program);

  // The state keeps `program`, since a /proc/self/fd/N path would name nothing useful once the
  // launch is over.
  auto state = std::make_shared<ProcessState>(pid, true, request.program);
  try {
    // The reaper goes first, so that the child is collected even when creating a handle throws.
    WatchChild(state);
    information->hProcess = AddHandle(std::make_shared<ProcessObject>(state));
    information->hThread = AddHandle(std::make_shared<ProcessThreadObject>(state));
  } catch (...) {
    // Without a reaper nobody would ever collect the child.
    if (!FindChild(pid)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  information->dwProcessId = static_cast<DWORD>(pid);
  information->dwThreadId = static_cast<DWORD>(pid);  // the main thread's id is the pid
  return ERROR_SUCCESS;
}

}  // namespace plat
