/*
 * Finds the folder that stands for a Windows machine, translates paths between Windows and host
 * form, and serves the parsed machine.json. FindMachineRoot picks the root, from the environment
 * first and then from the executable's place; MachineRoot adds the checks and ends the process
 * when there is no usable root. ToHostPath chooses a base folder by the form of the path and lets
 * Resolve match the names below it. The description is cached behind a lock and handed out as
 * shared immutable snapshots, which readers can keep while a newer one replaces it.
 */
#include "plat/machine.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "plat/machine_check.h"
#include "plat/text.h"

namespace plat {
namespace {

// Falls back to "/" so that callers have an absolute folder even when the current one was deleted
// or its path is too long.
std::string CurrentFolder() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof(buffer)) == nullptr)
    return "/";
  return buffer;
}

// Works on the text alone: links and ".." stay as they are. In /a, the path "b/" becomes /a/b; a
// lone "/" keeps its slash.
std::string Absolute(std::string path) {
  if (path.empty() || path[0] != '/')
    path = CurrentFolder() + "/" + path;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// lstat does not follow links, so a link with a missing target still counts as an entry. IsFolder
// uses stat, so a link to a folder counts as a folder.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The machine of a program installed in a machine root: the nearest folder above the executable
// with a machine.json. Looked up once; the environment variable is read on every call so a test
// can switch machines.
const std::string& RootOfExecutable() {
  static const std::string root = [] {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
      return std::string();
    // readlink does not end the text with a zero, so the string is built from the length it
    // returned.
    std::string folder = FolderOf(std::string(buffer, static_cast<size_t>(n)));
    // The link's target is absolute, so FolderOf reaches "/" in the end. That folder is searched
    // too before the loop gives up.
    while (true) {
      if (Exists(folder + "/machine.json"))
        return folder;
      if (folder == "/")
        return std::string();
      folder = FolderOf(folder);
    }
  }();
  return root;
}

// Finds the entry of `folder` that matches `name`: the exact name when it exists, else the first
// one equal without regard to letter case, else none.
bool MatchEntry(const std::string& folder, const std::string& name, std::string* match) {
  // The exact name comes first, so entries that differ only in letter case can each be reached,
  // and the folder is read only when needed.
  if (Exists(folder + "/" + name)) {
    *match = name;
    return true;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr)
    return false;
  std::wstring wanted = FromUtf8(name);
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (EqualsNoCase(FromUtf8(entry->d_name), wanted)) {
      *match = entry->d_name;
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Empty components vanish, so doubled, leading and trailing separators have no effect: "\a\\b/"
// gives a and b.
std::vector<std::wstring> SplitComponents(std::wstring_view path) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (wchar_t c : path) {
    if (IsSeparator(c)) {
      if (!part.empty())
        parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty())
    parts.push_back(std::move(part));
  return parts;
}

// Appends the components to `base`, matching each against the existing entries without regard to
// letter case; ".." never climbs above `base`, so no Windows path leaves its drive.
std::string Resolve(std::string base, const std::vector<std::wstring>& parts) {
  // The length of the starting base marks the level that ".." cannot pass. From /m/drive_c, the
  // parts a, "..", "..", b give /m/drive_c/b, because the second ".." finds the base already at
  // its starting length.
  const size_t floor = base.size();
  bool matching = true;
  for (const std::wstring& wide : parts) {
    if (wide == L".")
      continue;
    if (wide == L"..") {
      size_t slash = base.rfind('/');
      if (base.size() > floor && slash != std::string::npos && slash >= floor)
        base.erase(slash);
      // Stepping back may lead from a missing folder to one that exists, so matching is decided
      // anew.
      matching = IsFolder(base.empty() ? "/" : base);
      continue;
    }
    std::string name = ToUtf8(wide);
    std::string folder = base.empty() ? "/" : base;
    std::string match;
    // A name without a match is kept as the caller spelled it, which is the name a newly created
    // file will get.
    if (matching && MatchEntry(folder, name, &match)) {
      name = match;
    } else {
      matching = false;  // below a missing folder nothing exists to match
    }
    if (base.empty() || base.back() != '/')
      base += "/";
    base += name;
  }
  return base.empty() ? "/" : base;
}

std::string DriveBase(const std::string& root, wchar_t letter) {
  char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  std::string drive = root + "/drive_" + lower;
  if (lower == 'z' && !IsFolder(drive))
    return "";  // Z: is the host's own tree
  return drive;
}

std::atomic<bool> processIs32Bit{false};

}  // namespace

// Only finds the root and does not check it. An empty variable counts as unset, and false means
// that neither source gave a root.
bool FindMachineRoot(std::string* root) {
  const char* fromEnvironment = std::getenv("KOVO_MACHINE");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
    *root = Absolute(fromEnvironment);
    return true;
  }
  const std::string& installed = RootOfExecutable();
  if (installed.empty())
    return false;
  *root = installed;
  return true;
}

// A root named by KOVO_MACHINE that holds no description is a mistyped or removed machine; running
// on it would create a stray, empty machine instead of saying so.
static void StopUnlessMachineRoot(const std::string& root) {
  if (IsFolder(root) && Exists(root + "/machine.json"))
    return;
  StopForDamagedMachine(CheckMachineRoot(root));
}

std::string MachineRoot() {
  std::string root;
  if (!FindMachineRoot(&root)) {
    std::fprintf(stderr,
                 "kovo: no machine root: set KOVO_MACHINE to a folder laid out by "
                 "'kvmachine init', or run a program installed in one\n");
    std::fflush(stderr);
    // _exit runs no static destructors or exit handlers and flushes no streams, hence the fflush
    // before it.
    _exit(3);
  }
  // Each root is checked when the process first opens it; MachineDescription checks it again
  // whenever machine.json changes.
  static std::mutex mutex;
  static std::string opened;
  std::lock_guard lock(mutex);
  // The root is compared on each call because the environment variable can change while the
  // process runs.
  if (root != opened) {
    StopUnlessMachineRoot(root);
    opened = root;
    // Called for its checks; the copy is dropped. The lock above is still held here, so
    // SharedMachineDescription must not call MachineRoot.
    MachineDescription();
  }
  return root;
}

std::string ToHostPath(std::wstring_view path) {
  // Prefixes that only tell Windows not to parse the rest.
  for (std::wstring_view prefix : {L"\\\\?\\", L"\\??\\"}) {
    if (path.substr(0, prefix.size()) == prefix) {
      path.remove_prefix(prefix.size());
      break;
    }
  }
  // Only ASCII letters name a drive, which keeps DriveBase's conversion to char exact.
  bool hasDrive = path.size() >= 2 && path[1] == L':' &&
                  ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
  if (hasDrive) {
    std::string base = DriveBase(MachineRoot(), path[0]);
    return Resolve(base, SplitComponents(path.substr(2)));
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // "\\.\NAME" devices and "\\server\share" names have no drive; they live apart in the root.
    std::vector<std::wstring> parts = SplitComponents(path);
    std::string base = MachineRoot();
    // \\.\pipe\x becomes <root>/devices/pipe/x, and \\srv\share becomes <root>/unc/srv/share.
    if (!parts.empty() && parts[0] == L".") {
      parts.erase(parts.begin());
      base += "/devices";
    } else {
      base += "/unc";
    }
    return Resolve(base, parts);
  }
  // A path with one leading separator names no drive and is taken to be on C:.
  if (!path.empty() && IsSeparator(path[0])) {
    return Resolve(DriveBase(MachineRoot(), L'c'), SplitComponents(path));
  }
  return Resolve(CurrentFolder(), SplitComponents(path));
}

std::wstring ToWindowsPath(std::string_view hostPath) {
  std::string path = Absolute(std::string(hostPath));
  std::string root;
  if (FindMachineRoot(&root)) {
    std::string drives = root + "/drive_";
    // The letter must be followed by a slash or the end. Under the root /m, /m/drive_c/a gives
    // C:\a and /m/drive_c gives C:\, but /m/drive_cx/a is no drive and falls through to Z:.
    if (path.compare(0, drives.size(), drives) == 0 && path.size() > drives.size() &&
        (path.size() == drives.size() + 1 || path[drives.size() + 1] == '/')) {
      char letter =
          static_cast<char>(std::toupper(static_cast<unsigned char>(path[drives.size()])));
      std::string rest = path.substr(drives.size() + 1);
      std::wstring windows;
      windows.push_back(static_cast<wchar_t>(letter));
      windows += L":";
      windows += rest.empty() ? L"\\" : FromUtf8(rest);
      for (wchar_t& c : windows)
        if (c == L'/')
          c = L'\\';
      return windows;
    }
  }
  // Z: stands for the host's tree, the counterpart of DriveBase's empty base.
  std::wstring windows = L"Z:" + FromUtf8(path);
  for (wchar_t& c : windows)
    if (c == L'/')
      c = L'\\';
  return windows;
}

// Reads and parses machine.json again only when its path, size or modification time has changed.
// Callers must hold the returned pointer for as long as they use references into the description.
std::shared_ptr<const nlohmann::json> SharedMachineDescription() {
  static std::mutex mutex;
  static std::string cachedPath;
  static struct timespec cachedTime {};
  static off_t cachedSize = -1;
  // Both pointers are allocated once and never freed, so code that runs in static destructors can
  // still ask for the description.
  static auto* empty = new std::shared_ptr<const nlohmann::json>(
      std::make_shared<const nlohmann::json>(nlohmann::json::object()));
  static auto* cached = new std::shared_ptr<const nlohmann::json>(*empty);

  std::string root;
  if (!FindMachineRoot(&root))
    return *empty;
  std::string path = root + "/machine.json";
  struct stat info;
  std::lock_guard lock(mutex);
  if (stat(path.c_str(), &info) != 0) {
    StopUnlessMachineRoot(root);
    return *empty;
  }
  if (path == cachedPath && info.st_size == cachedSize &&
      info.st_mtim.tv_sec == cachedTime.tv_sec && info.st_mtim.tv_nsec == cachedTime.tv_nsec)
    return *cached;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (std::string problem = CheckMachineDescription(text.str(), path); !problem.empty())
    StopForDamagedMachine(problem);
  // With exceptions turned off, a parse error comes back as a discarded value, which the next test
  // catches.
  nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    StopForDamagedMachine(path + ": not a JSON object");
  // The stamp was taken before the file was read, so a write in between leaves an older time here
  // and the next call loads the file again.
  cachedPath = path;
  cachedSize = info.st_size;
  cachedTime = info.st_mtim;
  *cached = std::make_shared<const nlohmann::json>(std::move(parsed));
  return *cached;
}

// Copies the whole description; SharedMachineDescription avoids that for callers that only read.
nlohmann::json MachineDescription() {
  return *SharedMachineDescription();
}

void SetProcessIs32Bit(bool is32Bit) {
  processIs32Bit = is32Bit;
}
bool ProcessIs32Bit() {
  return processIs32Bit;
}

std::wstring MachineUserName() {
  // Held in a local so that `description` and the iterators stay valid if another thread loads a
  // newer file.
  std::shared_ptr<const nlohmann::json> shared = SharedMachineDescription();
  const nlohmann::json& description = *shared;
  auto host = description.find("host");
  if (host != description.end() && host->is_object()) {
    auto name = host->find("userName");
    // A name that is missing, empty or not a string falls back to "User".
    if (name != host->end() && name->is_string() && !name->get<std::string>().empty())
      return FromUtf8(name->get<std::string>());
  }
  return L"User";
}

}  // namespace plat
