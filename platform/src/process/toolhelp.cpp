// Toolhelp process snapshots over /proc: a copy of the process list taken once, walked with
// Process32FirstW/NextW. A process on a machine sees only that machine's processes: several
// machines share one host, and a program of another machine is not running on this one.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "handle_table.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "win32/process.h"

namespace {

// Reads the process list from /proc into a vector once, then hands its entries out one at a time
// through a handle. CreateToolhelp32Snapshot has ListProcesses turn numeric directory names into
// entries and stores them in a handle object. Process32FirstW and Process32NextW share
// WalkSnapshot, which checks the arguments, finds that object and has it copy the entry at its
// cursor. The cursor belongs to the object, so callers using the same handle advance one shared
// position under its mutex.
class ProcessSnapshot : public plat::KernelObject {
 public:
  explicit ProcessSnapshot(std::vector<PROCESSENTRY32W> entries) : entries_(std::move(entries)) {}

  // Copies the entry at the cursor (after moving it to the start when `rewind`) and advances.
  bool Next(bool rewind, PROCESSENTRY32W* entry) {
    std::lock_guard lock(mutex_);
    if (rewind)
      cursor_ = 0;
    if (cursor_ >= entries_.size())
      return false;
    // The assignment below overwrites the whole structure, so the caller's dwSize, which may be
    // larger than ours, is put back afterwards.
    DWORD callerSize = entry->dwSize;
    *entry = entries_[cursor_++];
    entry->dwSize = callerSize;
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<PROCESSENTRY32W> entries_;
  size_t cursor_ = 0;
};

bool ParsePid(const char* name, pid_t* pid) {
  // Besides names like "self", this rejects the leading blanks, signs and zeros that strtol would
  // accept.
  if (name[0] < '1' || name[0] > '9')
    return false;
  char* end = nullptr;
  long value = std::strtol(name, &end, 10);
  if (*end != '\0' || value <= 0 || value > INT_MAX)
    return false;
  *pid = static_cast<pid_t>(value);
  return true;
}

std::string ReadLink(const std::string& link) {
  char buffer[PATH_MAX];
  ssize_t length = readlink(link.c_str(), buffer, sizeof(buffer));
  if (length <= 0)
    return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

std::string ExecutablePath(pid_t pid) {
  std::string path = ReadLink("/proc/" + std::to_string(pid) + "/exe");
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted))
    path.resize(path.size() - kDeleted.size());
  return path;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// The machine that the process's environment names when it started, made absolute against its
// folder; empty when it names none or cannot be read (another user's process).
std::string MachineNamedBy(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  std::ifstream in(folder + "/environ", std::ios::binary);
  constexpr std::string_view kPrefix = "KOVO_MACHINE=";
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    if (!entry.starts_with(kPrefix))
      continue;
    std::string root = entry.substr(kPrefix.size());
    if (root.empty())
      return root;
    if (root[0] != '/')
      root = ReadLink(folder + "/cwd") + "/" + root;
    return WithoutTrailingSlashes(root);
  }
  return std::string();
}

// Whether a listed process runs on `root`: its environment names that machine, or, naming none,
// its program is installed there. The caller itself is always on its own machine, whatever its
// environment said when it started.
bool RunsOn(const std::string& root, pid_t pid, const std::string& program) {
  if (pid == getpid())
    return true;
  const std::string named = MachineNamedBy(pid);
  if (!named.empty())
    return named == root;
  return program.starts_with(root + "/");
}

// Fills the entry from /proc/<pid>/stat; false when the process went away meanwhile.
bool ReadEntry(pid_t pid, const std::string& program, PROCESSENTRY32W* entry) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line))
    return false;
  size_t open = line.find('(');
  size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    return false;
  std::string comm = line.substr(open + 1, close - open - 1);
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  long parent = 0, field = 0, threads = 1;
  fields >> state >> parent;
  // Fields 5 to 19, then 20: the thread count.
  for (int index = 5; index <= 19 && fields; ++index)
    fields >> field;
  fields >> threads;

  *entry = PROCESSENTRY32W{};
  entry->dwSize = sizeof(PROCESSENTRY32W);
  entry->th32ProcessID = static_cast<DWORD>(pid);
  entry->th32ParentProcessID = static_cast<DWORD>(parent);
  entry->cntThreads = static_cast<DWORD>(threads > 0 ? threads : 1);
  entry->pcPriClassBase = 8;  // normal priority
  const std::string exeFile = program.substr(program.rfind('/') + 1);
  std::wstring name = plat::FromUtf8(exeFile.empty() ? comm : exeFile);
  size_t length = std::min(name.size(), static_cast<size_t>(MAX_PATH - 1));
  name.copy(entry->szExeFile, length);
  entry->szExeFile[length] = L'\0';
  return true;
}

// Every process of the host when the caller is on no machine.
std::vector<PROCESSENTRY32W> ListProcesses() {
  std::vector<PROCESSENTRY32W> entries;
  std::string root;
  const bool onMachine = plat::FindMachineRoot(&root);
  root = WithoutTrailingSlashes(root);
  DIR* proc = opendir("/proc");
  if (proc == nullptr)
    return entries;
  std::unique_ptr<DIR, int (*)(DIR*)> closer(proc, closedir);
  while (dirent* item = readdir(proc)) {
    pid_t pid = 0;
    if (!ParsePid(item->d_name, &pid))
      continue;
    const std::string program = ExecutablePath(pid);
    if (onMachine && !RunsOn(root, pid, program))
      continue;
    PROCESSENTRY32W entry;
    if (ReadEntry(pid, program, &entry))
      entries.push_back(entry);
  }
  return entries;
}

BOOL WalkSnapshot(HANDLE snapshot, LPPROCESSENTRY32W entry, bool rewind) {
  // The caller must set dwSize beforehand, as Next writes a full entry.
  if (entry == nullptr || entry->dwSize < sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  auto object = plat::LookupHandleAs<ProcessSnapshot>(snapshot);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!object->Next(rewind, entry)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (!(flags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  try {
    return plat::AddHandle(std::make_shared<ProcessSnapshot>(ListProcesses()));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return WalkSnapshot(snapshot, entry, true);
}

BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return WalkSnapshot(snapshot, entry, false);
}
