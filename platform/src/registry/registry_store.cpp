#include "registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "plat/machine.h"
#include "registry_codec.h"

namespace plat::registry {

namespace {

// Nothing the system keeps in its registry comes near this; a larger file is not a hive.
constexpr off_t kMaxHiveBytes = off_t{256} << 20;

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0)
        ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and tells whether the close succeeded (a failed close can lose written data).
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

const char* HiveName(Hive hive) {
  switch (hive) {
    case Hive::kLocalMachine:
      return "HKLM";
    case Hive::kCurrentUser:
      return "HKCU";
    case Hive::kUsers:
      return "HKU";
  }
  return "HKLM";
}

std::string HivePath(const std::string& folder, Hive hive) {
  return folder + "/" + HiveName(hive) + ".json";
}
std::string LockPath(const std::string& folder, Hive hive) {
  return folder + "/." + HiveName(hive) + ".lock";
}
std::string TempPath(const std::string& folder, Hive hive) {
  return folder + "/." + HiveName(hive) + ".json.new";
}

// Identifies one version of a hive file together with the lock file's change counter.
struct Version {
  uint64_t counter = 0;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  bool operator==(const Version& other) const {
    return counter == other.counter && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

Version VersionOf(uint64_t counter, const struct stat& st) {
  return Version{counter, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

FILETIME ToFileTime(const timespec& t) {
  constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;
  uint64_t ticks = (static_cast<uint64_t>(t.tv_sec) + kSecondsFrom1601To1970) * 10000000ull +
                   static_cast<uint64_t>(t.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

struct CachedHive {
  Version version;
  Snapshot snapshot;
};

class HiveCache {
 public:
  bool Find(const std::string& path, const Version& version, Snapshot* snapshot) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(path);
    if (found == entries_.end() || !(found->second.version == version))
      return false;
    *snapshot = found->second.snapshot;
    return true;
  }
  void Store(const std::string& path, const Version& version, const Snapshot& snapshot) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tests make a fresh machine root each; old roots' hives are never asked for again.
    if (entries_.size() >= 32 && entries_.find(path) == entries_.end())
      entries_.clear();
    entries_[path] = CachedHive{version, snapshot};
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, CachedHive> entries_;
};

HiveCache& Cache() {
  static HiveCache* cache = new HiveCache();  // never destroyed: used until the process ends
  return *cache;
}

const std::shared_ptr<const Key>& EmptyHive() {
  static const auto* empty = new std::shared_ptr<const Key>(std::make_shared<const Key>());
  return *empty;
}

int RetryOnInterrupt(const std::function<int()>& call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Opens and locks the hive's lock file. A reader of a machine without a registry folder gets no
// lock (there is nothing to read); a writer creates the folder.
LSTATUS LockHive(const std::string& folder, Hive hive, bool exclusive, FileDescriptor* lock) {
  if (exclusive) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  std::string path = LockPath(folder, hive);
  int fd =
      RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); });
  if (fd < 0 && !exclusive && errno == EACCES)
    fd = RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    if (!exclusive && errno == ENOENT)
      return ERROR_SUCCESS;
    return exclusive ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
  FileDescriptor opened(fd);
  if (RetryOnInterrupt([&] { return ::flock(fd, exclusive ? LOCK_EX : LOCK_SH); }) != 0)
    return exclusive ? ERROR_CANTWRITE : ERROR_CANTREAD;
  *lock = std::move(opened);
  return ERROR_SUCCESS;
}

uint64_t ReadCounter(const FileDescriptor& lock) {
  unsigned char bytes[8] = {};
  if (!lock.valid() || ::pread(lock.get(), bytes, sizeof(bytes), 0) != sizeof(bytes))
    return 0;
  uint64_t counter = 0;
  for (int i = 7; i >= 0; --i)
    counter = counter << 8 | bytes[i];
  return counter;
}

bool WriteCounter(const FileDescriptor& lock, uint64_t counter) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<unsigned char>(counter >> (8 * i));
  return ::pwrite(lock.get(), bytes, sizeof(bytes), 0) == sizeof(bytes);
}

bool ReadAll(int fd, off_t size, std::string* text) {
  text->resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < text->size()) {
    ssize_t n = ::read(fd, text->data() + done, text->size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      break;
    done += static_cast<size_t>(n);
  }
  text->resize(done);
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Loads the hive under a lock that the caller holds.
LSTATUS LoadHive(const std::string& folder, Hive hive, uint64_t counter, Snapshot* snapshot) {
  std::string path = HivePath(folder, hive);
  int fd = RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    if (errno != ENOENT)
      return ERROR_CANTREAD;
    *snapshot = Snapshot{EmptyHive(), FILETIME{}};
    return ERROR_SUCCESS;
  }
  FileDescriptor file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxHiveBytes)
    return ERROR_CANTREAD;
  Version version = VersionOf(counter, st);
  if (Cache().Find(path, version, snapshot))
    return ERROR_SUCCESS;

  std::string text;
  if (!ReadAll(fd, st.st_size, &text))
    return ERROR_CANTREAD;
  std::shared_ptr<const Key> root = EmptyHive();
  if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded())
      return ERROR_CANTREAD;
    auto loaded = std::make_shared<Key>();
    if (!KeyFromJson(json, loaded.get()))
      return ERROR_CANTREAD;
    root = std::move(loaded);
  }
  *snapshot = Snapshot{std::move(root), ToFileTime(st.st_mtim)};
  Cache().Store(path, version, *snapshot);
  return ERROR_SUCCESS;
}

LSTATUS WriteHive(const std::string& folder, Hive hive, const FileDescriptor& lock,
                  uint64_t counter, std::shared_ptr<const Key> root) {
  std::string text = KeyToJson(*root).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  // The counter moves first: should the rename never happen, readers only parse again.
  if (!WriteCounter(lock, counter))
    return ERROR_CANTWRITE;
  std::string temp = TempPath(folder, hive);
  FileDescriptor file(RetryOnInterrupt(
      [&] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
  struct stat st;
  if (!file.valid() || !WriteAll(file.get(), text) || ::fstat(file.get(), &st) != 0 ||
      !file.Close() || std::rename(temp.c_str(), HivePath(folder, hive).c_str()) != 0) {
    ::unlink(temp.c_str());
    return ERROR_CANTWRITE;
  }
  Cache().Store(HivePath(folder, hive), VersionOf(counter, st),
                Snapshot{std::move(root), ToFileTime(st.st_mtim)});
  return ERROR_SUCCESS;
}

}  // namespace

std::string RegistryFolder() {
  return plat::MachineRoot() + "/registry";
}

LSTATUS ReadHive(const std::string& folder, Hive hive, Snapshot* snapshot) {
  FileDescriptor lock;
  LSTATUS status = LockHive(folder, hive, /*exclusive=*/false, &lock);
  if (status != ERROR_SUCCESS)
    return status;
  return LoadHive(folder, hive, ReadCounter(lock), snapshot);
}

LSTATUS ChangeHive(const std::string& folder, Hive hive, const HiveChange& change) {
  FileDescriptor lock;
  LSTATUS status = LockHive(folder, hive, /*exclusive=*/true, &lock);
  if (status != ERROR_SUCCESS)
    return status;
  uint64_t counter = ReadCounter(lock);
  Snapshot current;
  status = LoadHive(folder, hive, counter, &current);
  if (status != ERROR_SUCCESS)
    return status;
  auto changed = std::make_shared<Key>(*current.root);
  bool didChange = false;
  status = change(*changed, &didChange);
  if (status != ERROR_SUCCESS || !didChange)
    return status;
  return WriteHive(folder, hive, lock, counter + 1, std::move(changed));
}

}  // namespace plat::registry
