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

struct Cached {
  Version version;
  std::shared_ptr<const json> state;  // null for a damaged file
  bool reported = false;
};

struct Cache {
  std::mutex mutex;
  std::map<std::string, Cached> byPath;
  std::set<std::string> madeFolders;
};

// Never destroyed: a stand-in may be called while its process exits.
Cache& TheCache() {
  static auto* cache = new Cache;
  return *cache;
}

class Lock {
 public:
  Lock(const std::string& folder, bool exclusive, const std::string& owner) {
    fd_ = open((folder + "/state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
      throw std::runtime_error("cannot open the " + owner + "'s state lock");
    int result;
    do {
      result = flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      close(fd_);
      throw std::runtime_error("cannot lock the " + owner + "'s state");
    }
  }
  ~Lock() { close(fd_); }  // closing drops the lock
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  uint64_t Writes() const {
    uint64_t writes = 0;
    return pread(fd_, &writes, sizeof(writes), 0) == sizeof(writes) ? writes : 0;
  }
  bool SetWrites(uint64_t writes) const {
    return pwrite(fd_, &writes, sizeof(writes), 0) == sizeof(writes);
  }

 private:
  int fd_ = -1;
};

enum class Found { kMissing, kState, kDamaged };

struct Loaded {
  Found found = Found::kMissing;
  std::shared_ptr<const json> state;
  Cached* entry = nullptr;  // in the cache, for a file that exists
};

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

// With the lock held: the file's state, parsed again only when it changed. The caller holds the
// cache's mutex.
Loaded Load(Cache& cache, const std::string& path, uint64_t writes) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0)
    return Loaded{};
  const Version version{
      writes, status.st_dev, status.st_ino, status.st_size,
      static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
  Cached& entry = cache.byPath[path];
  if (!(entry.version == version)) {
    std::string text;
    json parsed = ReadAll(path, &text) ? json::parse(text, nullptr, /*allow_exceptions=*/false)
                                       : json(json::value_t::discarded);
    entry = Cached{version,
                   parsed.is_object() ? std::make_shared<const json>(std::move(parsed)) : nullptr,
                   false};
  }
  return Loaded{entry.state ? Found::kState : Found::kDamaged, entry.state, &entry};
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
  Lock lock(folder, /*exclusive=*/false, owner_);
  Cache& cache = TheCache();
  std::lock_guard guard(cache.mutex);
  Loaded loaded = Load(cache, folder + "/state.json", lock.Writes());
  if (loaded.found == Found::kDamaged && !loaded.entry->reported) {
    loaded.entry->reported = true;
    Report(owner_, folder +
                       "/state.json does not parse; its values are not used, and the next "
                       "change keeps it aside");
  }
  return loaded.state;
}

void StateFile::Update(const std::function<bool(json& state)>& change) const {
  const std::string folder = Folder();
  const std::string path = folder + "/state.json";
  Lock lock(folder, /*exclusive=*/true, owner_);
  const uint64_t writes = lock.Writes();
  json state;
  {
    Cache& cache = TheCache();
    std::lock_guard guard(cache.mutex);
    Loaded loaded = Load(cache, path, writes);
    if (loaded.found == Found::kDamaged) {
      const std::string aside = MoveAside(path);
      if (aside.empty()) {
        Report(owner_, path + " does not parse and cannot be moved aside; it is left as it is");
        throw std::runtime_error(path + " is damaged");
      }
      Report(owner_, path + " does not parse; kept as " + aside + ", the state starts again");
      cache.byPath.erase(path);
    } else if (loaded.found == Found::kState) {
      state = *loaded.state;
    }
  }
  if (!change(state))
    return;

  const std::string partial = folder + "/.state.json." + std::to_string(getpid());
  const std::string text = state.dump(2) + "\n";
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool written = fd >= 0;
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR)
      continue;
    written = put > 0;
    done += written ? static_cast<size_t>(put) : 0;
  }
  if (fd >= 0 && close(fd) != 0)
    written = false;
  // The count moves first: should the rename never happen, readers only parse again.
  if (!written || !lock.SetWrites(writes + 1) || rename(partial.c_str(), path.c_str()) != 0) {
    unlink(partial.c_str());
    throw std::runtime_error("cannot write the " + owner_ + "'s state");
  }
  Cache& cache = TheCache();
  std::lock_guard guard(cache.mutex);
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    cache.byPath[path] =
        Cached{Version{writes + 1, status.st_dev, status.st_ino, status.st_size,
                       static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                           status.st_mtim.tv_nsec},
               std::make_shared<const json>(std::move(state)), false};
  }
}

}  // namespace statefile
