#include "statefile/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "plat/machine.h"
#include "plat/text.h"
#include "win32/debug.h"

namespace statefile {
namespace {

using nlohmann::json;

// What tells one content of the file from another: the writers' count and the file's identity,
// the latter for a file changed by hand without the lock.
struct Version {
  uint64_t writes = 0;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNs = 0;

  bool operator==(const Version& other) const {
    return writes == other.writes && device == other.device && inode == other.inode &&
           size == other.size && modifiedNs == other.modifiedNs;
  }
};

// One state file as this process knows it. `access` keeps the process's threads off the lock
// file's descriptor one at a time: flock locks belong to the open file, so two threads on one
// descriptor would not exclude each other.
struct Entry {
  std::mutex access;
  int lockFd = -1;
  pid_t lockOwner = 0;  // a child made by fork shares the parent's open file: not its lock
  bool known = false;   // `version` and `state` describe a file that exists
  Version version;
  std::shared_ptr<json> state;  // null for a damaged file
  bool reported = false;
};

struct Cache {
  std::mutex mutex;
  std::map<std::string, Entry*> byPath;
  std::set<std::string> madeFolders;
};

// Never destroyed: a stand-in may be called while its process exits.
Cache& TheCache() {
  static auto* cache = new Cache;
  return *cache;
}

Entry& EntryFor(const std::string& path) {
  Cache& cache = TheCache();
  std::lock_guard guard(cache.mutex);
  Entry*& entry = cache.byPath[path];
  if (entry == nullptr)
    entry = new Entry;
  return *entry;
}

// The open lock file of `folder`, opened again when the file was removed since (a machine whose
// stand-in folder was cleared): a lock on a removed file would exclude nobody.
int LockFile(Entry& entry, const std::string& folder, const std::string& owner) {
  if (entry.lockFd >= 0) {
    struct stat status {};
    if (entry.lockOwner == getpid() && fstat(entry.lockFd, &status) == 0 && status.st_nlink > 0)
      return entry.lockFd;
    close(entry.lockFd);
    entry.lockFd = -1;
    entry.known = false;
  }
  entry.lockFd = open((folder + "/state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (entry.lockFd < 0)
    throw std::runtime_error("cannot open the " + owner + "'s state lock");
  entry.lockOwner = getpid();
  return entry.lockFd;
}

class Locked {
 public:
  Locked(int fd, bool exclusive, const std::string& owner) : fd_(fd) {
    int result;
    do {
      result = flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
      throw std::runtime_error("cannot lock the " + owner + "'s state");
  }
  ~Locked() { flock(fd_, LOCK_UN); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  int fd_;
};

uint64_t Writes(int lockFd) {
  uint64_t writes = 0;
  return pread(lockFd, &writes, sizeof(writes), 0) == sizeof(writes) ? writes : 0;
}

bool SetWrites(int lockFd, uint64_t writes) {
  return pwrite(lockFd, &writes, sizeof(writes), 0) == sizeof(writes);
}

bool VersionOf(const std::string& path, uint64_t writes, Version* version) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0)
    return false;
  *version =
      Version{writes, status.st_dev, status.st_ino, status.st_size,
              static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
  return true;
}

bool ReadAll(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buffer[16384];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0)
      text->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return got == 0;
}

enum class Found { kMissing, kState, kDamaged };

// With the lock held: brings the entry up to the file, parsing it only when it changed.
Found Load(Entry& entry, const std::string& path, uint64_t writes) {
  Version version;
  if (!VersionOf(path, writes, &version)) {
    entry.known = false;
    entry.state.reset();
    return Found::kMissing;
  }
  if (!entry.known || !(entry.version == version)) {
    std::string text;
    json parsed = ReadAll(path, &text) ? json::parse(text, nullptr, /*allow_exceptions=*/false)
                                       : json(json::value_t::discarded);
    entry.known = true;
    entry.version = version;
    entry.state = parsed.is_object() ? std::make_shared<json>(std::move(parsed)) : nullptr;
    entry.reported = false;
  }
  return entry.state ? Found::kState : Found::kDamaged;
}

void Report(const std::string& owner, const std::string& message) {
  const std::string line = owner + ": " + message;
  OutputDebugStringW(plat::FromUtf8(line + "\n").c_str());
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Renames the damaged file to the first free state.json.damaged[-N]; the new name, or empty.
std::string MoveAside(const std::string& path) {
  for (int n = 1; n < 1000; ++n) {
    const std::string aside = path + ".damaged" + (n == 1 ? "" : "-" + std::to_string(n));
    struct stat status {};
    if (lstat(aside.c_str(), &status) == 0 || errno != ENOENT)
      continue;
    if (rename(path.c_str(), aside.c_str()) == 0)
      return aside;
    return std::string();
  }
  return std::string();
}

bool WriteWhole(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// Puts `partial` in the place of `path` in one step. Exchanging the two names and removing the
// old file costs a tenth of renaming over it: ext4 starts writing out a file renamed over another
// before the rename returns, which under a busy disk takes milliseconds per change.
bool Replace(const std::string& partial, const std::string& path) {
  if (renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    unlink(partial.c_str());  // the old state; left behind only by a process killed right here
    return true;
  }
  return rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

StateFile::StateFile(std::string folder, std::string owner)
    : folder_(std::move(folder)), owner_(std::move(owner)) {}

std::string StateFile::Folder() const {
  std::string folder = plat::MachineRoot() + "/" + folder_;
  Cache& cache = TheCache();
  std::lock_guard guard(cache.mutex);
  if (cache.madeFolders.count(folder) == 0) {
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot make " + folder + ": " + std::strerror(errno));
    cache.madeFolders.insert(folder);
  }
  return folder;
}

std::shared_ptr<const json> StateFile::Read() const {
  const std::string folder = Folder();
  const std::string path = folder + "/state.json";
  Entry& entry = EntryFor(path);
  std::lock_guard guard(entry.access);

  // Unchanged since it was parsed: the count is read before the file's identity, and a writer
  // moves the count before it renames, so a write under way always shows as a difference. A
  // cleared folder shows as another file and is looked at under the lock.
  Version version;
  if (entry.known && VersionOf(path, Writes(entry.lockFd), &version) && entry.version == version)
    return entry.state;

  const int lockFd = LockFile(entry, folder, owner_);
  const Locked locked(lockFd, /*exclusive=*/false, owner_);
  if (Load(entry, path, Writes(lockFd)) == Found::kDamaged && !entry.reported) {
    entry.reported = true;
    Report(owner_, path +
                       " does not parse; its values are not used, and the next change keeps it "
                       "aside");
  }
  return entry.state;
}

void StateFile::Update(const std::function<bool(json& state)>& change) const {
  const std::string folder = Folder();
  const std::string path = folder + "/state.json";
  Entry& entry = EntryFor(path);
  std::lock_guard guard(entry.access);
  const int lockFd = LockFile(entry, folder, owner_);
  const Locked locked(lockFd, /*exclusive=*/true, owner_);
  const uint64_t writes = Writes(lockFd);

  const Found found = Load(entry, path, writes);
  if (found == Found::kDamaged) {
    const std::string aside = MoveAside(path);
    if (aside.empty()) {
      Report(owner_, path + " does not parse and cannot be moved aside; it is left as it is");
      throw std::runtime_error(path + " is damaged");
    }
    Report(owner_, path + " does not parse; kept as " + aside + ", the state starts again");
    entry.known = false;
    entry.state.reset();
  }

  // Changed in place when no reader holds the parsed state any more, else on a copy; until the
  // change is written, the entry holds nothing, so a failing change leaves the file to be parsed
  // again.
  std::shared_ptr<json> shared = std::move(entry.state);
  std::shared_ptr<json> state;
  if (found != Found::kState)
    state = std::make_shared<json>();
  else if (shared.use_count() == 1)
    state = std::move(shared);
  else
    state = std::make_shared<json>(*shared);
  const bool existed = entry.known;
  entry.known = false;

  if (!change(*state)) {
    if (existed) {
      entry.known = true;
      entry.state = shared ? std::move(shared) : std::move(state);
    }
    return;
  }

  const std::string partial = folder + "/.state.json." + std::to_string(getpid());
  const std::string text = state->dump(2) + "\n";
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool written = fd >= 0 && WriteWhole(fd, text);
  if (fd >= 0 && close(fd) != 0)
    written = false;
  // The count moves first: should the rename never happen, readers only parse again.
  if (!written || !SetWrites(lockFd, writes + 1) || !Replace(partial, path)) {
    unlink(partial.c_str());
    throw std::runtime_error("cannot write the " + owner_ + "'s state");
  }
  Version version;
  if (VersionOf(path, writes + 1, &version)) {
    entry.known = true;
    entry.version = version;
    entry.state = std::move(state);
    entry.reported = false;
  }
}

void AppendLine(const std::string& folder, const std::string& name, const std::string& line) {
  struct Appender {
    std::mutex mutex;
    std::map<std::string, int> files;
  };
  static auto* appender = new Appender;  // never destroyed, as the cache
  const std::string path = folder + "/" + name;
  std::lock_guard guard(appender->mutex);
  int& fd = appender->files.try_emplace(path, -1).first->second;
  if (fd >= 0) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || status.st_nlink == 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0)
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  ssize_t ignored = write(fd, line.data(), line.size());  // one write keeps lines whole
  (void)ignored;
}

}  // namespace statefile
