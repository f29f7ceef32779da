#include "registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

#include "plat/machine.h"
#include "registry_codec.h"
#include "registry_report.h"

namespace plat::registry {

namespace {

// Nothing the system keeps in its registry comes near this; a larger file is not a hive.
constexpr off_t kMaxHiveBytes = off_t{256} << 20;
// A log shorter than this is never folded into the hive file: below it, reading the log costs
// less than writing the file.
constexpr off_t kFoldAtLeast = off_t{64} << 10;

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
std::string LogPath(const std::string& folder, Hive hive) {
  return folder + "/" + HiveName(hive) + ".changes.jsonl";
}
std::string LockPath(const std::string& folder, Hive hive) {
  return folder + "/." + HiveName(hive) + ".lock";
}
std::string TempPath(const std::string& folder, Hive hive) {
  return folder + "/." + HiveName(hive) + ".json.new";
}

// One version of a file: a file written again, renamed over or edited by hand is another.
struct FileVersion {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  bool operator==(const FileVersion& other) const {
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
  bool operator!=(const FileVersion& other) const { return !(*this == other); }
  bool SameFile(const FileVersion& other) const {
    return exists && other.exists && device == other.device && inode == other.inode;
  }
};

FileVersion VersionOf(const struct stat& st) {
  return FileVersion{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

FILETIME ToFileTime(const timespec& t) {
  constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;
  uint64_t ticks = (static_cast<uint64_t>(t.tv_sec) + kSecondsFrom1601To1970) * 10000000ull +
                   static_cast<uint64_t>(t.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

FILETIME Later(FILETIME a, FILETIME b) {
  auto ticks = [](FILETIME t) { return uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime; };
  return ticks(a) >= ticks(b) ? a : b;
}

int RetryOnInterrupt(const std::function<int()>& call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

uint64_t RandomNumber() {
  std::random_device random;
  uint64_t number = 0;
  while (number == 0)
    number = uint64_t{random()} << 32 | random();
  return number;
}

// The hash of the hive file's bytes that a log follows. The log is tied to what the file holds,
// not to where or when it was written: a root copied, archived, restored or touched reads as it
// did, and a file replaced or edited by hand is another file, whose log is no longer its own.
uint64_t ContentHash(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;  // 64-bit FNV-1a
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

nlohmann::json FollowsOf(off_t bytes, uint64_t hash) {
  char hex[17];
  std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(hash));
  return {{"bytes", static_cast<int64_t>(bytes)}, {"fnv1a", hex}};
}

// The line that starts a log: the content of the hive file that the log's changes follow, and a
// number of this log alone. A log started over may get the old one's inode and even its length;
// its first line tells it apart.
std::string NewLogHeader(off_t bytes, uint64_t hash) {
  return nlohmann::json{{"follows", FollowsOf(bytes, hash)}, {"log", RandomNumber()}}.dump() + "\n";
}

std::string LineNumber(std::string_view text, size_t offset) {
  return "line " +
         std::to_string(
             1 + std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n'));
}

// The process's copy of one hive and how far it has read the hive's files.
struct HiveState {
  // One thread at a time brings the copy up to date or changes the hive.
  std::mutex sync;
  // Readers of `root` against the thread that changes it.
  std::shared_mutex tree;

  Key root;
  bool loaded = false;
  uint64_t counter = 0;
  FileVersion base;
  FILETIME baseWritten{};
  // What the hive file held when it was read, as a log's first line names it.
  off_t baseBytes = 0;
  uint64_t baseHash = ContentHash({});
  // Why the log beside the hive file is not its own: readers leave such a log out, and the next
  // change keeps it aside. Empty when there is none.
  std::string foreignLog;
  // Why the hive could not be read, for the report of the call that failed.
  std::string problem;
  // The log whose changes `root` holds: `logEnd` is the end of its last whole line, and
  // `logHeaderEnd` the end of its first, `logHeader`, so a log with changes is one that ends past
  // it.
  bool logApplied = false;
  FileVersion log;
  std::string logHeader;
  off_t logEnd = 0;
  off_t logHeaderEnd = 0;
  size_t logLines = 0;  // whole lines up to logEnd, to name a damaged one
  FILETIME lastWrite{};
};

class HiveCache {
 public:
  std::shared_ptr<HiveState> For(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(path);
    if (found != entries_.end())
      return found->second;
    // Tests make a fresh machine root each; old roots' hives are never asked for again.
    if (entries_.size() >= 32)
      entries_.clear();
    auto made = std::make_shared<HiveState>();
    entries_.emplace(path, made);
    return made;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<HiveState>> entries_;
};

HiveCache& Cache() {
  static HiveCache* cache = new HiveCache();  // never destroyed: used until the process ends
  return *cache;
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
  // A root that this user may not change, or one on a read-only file system, is still read.
  if (fd < 0 && !exclusive && (errno == EACCES || errno == EROFS))
    fd = RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    if (!exclusive && errno == ENOENT)
      return ERROR_SUCCESS;
    if (exclusive && errno == EROFS)
      return ERROR_WRITE_PROTECT;
    if (!exclusive)
      ReportOnce(path + ": cannot be opened: " + std::strerror(errno), false);
    return exclusive ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
  FileDescriptor opened(fd);
  if (RetryOnInterrupt([&] { return ::flock(fd, exclusive ? LOCK_EX : LOCK_SH); }) != 0)
    return exclusive ? ERROR_CANTWRITE : ERROR_CANTREAD;
  *lock = std::move(opened);
  return ERROR_SUCCESS;
}

// The counter after `counter`. A new lock file's counter starts at a random number, so a
// registry folder made again (whose new lock file may even have the old one's inode) is never
// taken for the one a process read before.
uint64_t NextCounter(uint64_t counter) {
  return counter != 0 ? counter + 1 : RandomNumber();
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

bool ReadAt(int fd, off_t from, off_t to, std::string* text) {
  text->resize(static_cast<size_t>(to - from));
  size_t done = 0;
  while (done < text->size()) {
    ssize_t n =
        ::pread(fd, text->data() + done, text->size() - done, from + static_cast<off_t>(done));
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

bool WriteAt(int fd, off_t at, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

LSTATUS WriteError(int error) {
  if (error == EROFS)
    return ERROR_WRITE_PROTECT;
  return error == ENOSPC || error == EDQUOT || error == EFBIG ? ERROR_DISK_FULL : ERROR_CANTWRITE;
}

// The version of the hive file now; false when it cannot be told.
bool StatBase(const std::string& folder, Hive hive, FileVersion* version, std::string* problem) {
  const std::string path = HivePath(folder, hive);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *version = FileVersion{};
    *problem = path + ": cannot be read: " + std::strerror(errno);
    return errno == ENOENT || errno == ENOTDIR;
  }
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxHiveBytes) {
    *problem = path + (S_ISREG(st.st_mode) ? ": is larger than a hive can be" : ": is no file");
    return false;
  }
  *version = VersionOf(st);
  return true;
}

LSTATUS LoadBase(const std::string& folder, Hive hive, HiveState& state) {
  state.root = Key{};
  state.baseWritten = FILETIME{};
  state.baseBytes = 0;
  state.baseHash = ContentHash({});
  std::string path = HivePath(folder, hive);
  FileDescriptor file(RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file.valid()) {
    state.base = FileVersion{};
    if (errno == ENOENT)
      return ERROR_SUCCESS;
    state.problem = path + ": cannot be read: " + std::strerror(errno);
    return ERROR_CANTREAD;
  }
  struct stat st;
  std::string text;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxHiveBytes ||
      !ReadAt(file.get(), 0, st.st_size, &text)) {
    state.problem = path + ": cannot be read: " +
                    (S_ISREG(st.st_mode) && st.st_size > kMaxHiveBytes
                         ? std::string("it is larger than a hive can be")
                         : std::strerror(errno));
    return ERROR_CANTREAD;
  }
  state.base = VersionOf(st);
  state.baseWritten = ToFileTime(st.st_mtim);
  state.baseBytes = static_cast<off_t>(text.size());
  state.baseHash = ContentHash(text);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    return ERROR_SUCCESS;
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    size_t at = text.size();
    try {
      const auto again = nlohmann::json::parse(text);  // parsed again for where it fails
      (void)again;
    } catch (const nlohmann::json::parse_error& error) {
      at = error.byte > 0 ? error.byte - 1 : 0;
    } catch (...) {
    }
    state.problem = path + ": " + LineNumber(text, at) + ": not valid JSON";
    return ERROR_CANTREAD;
  }
  if (!KeyFromJson(json, &state.root)) {
    state.problem = path + ": its keys nest deeper than a hive may";
    return ERROR_CANTREAD;
  }
  return ERROR_SUCCESS;
}

enum class LogRead { kApplied, kStartOver, kDamaged };

// Applies the log's lines that the copy does not hold yet. A log that another process started
// over, cut short or removed while the hive file stayed the same asks for the hive to be read
// again from its file (kStartOver); a line that is whole but not a change is a damaged hive.
LogRead ReadLog(const std::string& folder, Hive hive, HiveState& state) {
  std::string path = LogPath(folder, hive);
  FileDescriptor file(RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  struct stat st;
  bool usable = file.valid() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode);
  if (!usable) {
    if (!file.valid() && errno == ENOENT)
      return state.logApplied ? LogRead::kStartOver : LogRead::kApplied;
    state.problem = path + (file.valid() ? ": is no file" : ": cannot be read: ") +
                    (file.valid() ? "" : std::strerror(errno));
    return LogRead::kDamaged;
  }
  if (st.st_size > kMaxHiveBytes) {
    state.problem = path + ": is larger than a hive can be";
    return LogRead::kDamaged;
  }
  const FileVersion now = VersionOf(st);
  off_t from = 0;
  if (state.logApplied) {
    if (!now.SameFile(state.log) || st.st_size < state.logEnd)
      return LogRead::kStartOver;
    from = state.logEnd;
  }
  std::string text;
  const auto unreadable = [&] {
    state.problem = path + ": cannot be read: " + std::strerror(errno);
    return LogRead::kDamaged;
  };
  if (state.logApplied) {
    if (!ReadAt(file.get(), 0, state.logHeaderEnd, &text))
      return unreadable();
    if (text != state.logHeader)
      return LogRead::kStartOver;
  }
  if (!ReadAt(file.get(), from, st.st_size, &text))
    return unreadable();
  std::string_view rest(text);
  if (!state.logApplied) {
    size_t end = rest.find('\n');
    // A header cut short is a log that a writer was killed starting: it holds no change yet.
    if (end == std::string_view::npos)
      return LogRead::kApplied;
    auto header = nlohmann::json::parse(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(end),
                                        nullptr, /*allow_exceptions=*/false);
    if (!header.is_object() || !header.contains("follows")) {
      state.problem = path + ": line 1: not the line that starts a change log";
      return LogRead::kDamaged;
    }
    if (header["follows"] != FollowsOf(state.baseBytes, state.baseHash)) {
      // Readers see the hive file alone; the log is kept for a person to look at.
      state.foreignLog = "it does not follow " + HivePath(folder, hive) +
                         " as that file is now (it was replaced or edited since the log began)";
      ReportOnce(path + ": left out: " + state.foreignLog + "; the next change keeps it aside",
                 true);
      return LogRead::kApplied;
    }
    state.logApplied = true;
    state.logHeader = std::string(rest.substr(0, end + 1));
    state.logHeaderEnd = static_cast<off_t>(end + 1);
    state.logEnd = state.logHeaderEnd;
    state.logLines = 1;
    rest.remove_prefix(end + 1);
  }
  Changes changes;
  for (size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
    // Only a writer killed while appending leaves a last line without its newline: that line
    // is no change yet.
    if (!ChangesFromLine(rest.substr(0, end), &changes)) {
      state.problem = path + ": line " + std::to_string(state.logLines + 1) +
                      ": not a list of changes that a writer makes";
      return LogRead::kDamaged;
    }
    for (const auto& change : changes)
      ApplyChange(state.root, change);
    state.logEnd += static_cast<off_t>(end + 1);
    ++state.logLines;
    rest.remove_prefix(end + 1);
  }
  state.log = now;
  state.lastWrite = Later(state.baseWritten, ToFileTime(st.st_mtim));
  return LogRead::kApplied;
}

LSTATUS LoadHive(const std::string& folder, Hive hive, HiveState& state) {
  state.logApplied = false;
  state.foreignLog.clear();
  state.logEnd = state.logHeaderEnd = 0;
  state.logLines = 0;
  state.log = FileVersion{};
  LSTATUS status = LoadBase(folder, hive, state);
  if (status != ERROR_SUCCESS)
    return status;
  state.lastWrite = state.baseWritten;
  return ReadLog(folder, hive, state) == LogRead::kApplied ? ERROR_SUCCESS : ERROR_CANTREAD;
}

// Brings the process's copy up to the hive on disk, under a lock of the hive that the caller
// holds, and state.sync.
LSTATUS Refresh(const std::string& folder, Hive hive, const FileDescriptor& lock,
                HiveState& state) {
  const uint64_t counter = ReadCounter(lock);
  FileVersion base;
  if (!StatBase(folder, hive, &base, &state.problem)) {
    state.loaded = false;
    return ERROR_CANTREAD;
  }
  const bool sameFiles = state.loaded && state.base == base;
  if (sameFiles && state.counter == counter)
    return ERROR_SUCCESS;
  std::unique_lock tree(state.tree);
  LSTATUS status = ERROR_SUCCESS;
  LogRead read = LogRead::kStartOver;
  if (sameFiles)
    read = ReadLog(folder, hive, state);
  if (read == LogRead::kStartOver)
    status = LoadHive(folder, hive, state);
  else if (read == LogRead::kDamaged)
    status = ERROR_CANTREAD;
  // A copy that failed halfway is read again whole next time.
  state.loaded = status == ERROR_SUCCESS;
  state.counter = counter;
  return status;
}

// Writes the hive file whole from the copy and removes the log, whose changes it now holds.
// `durable` puts the file on disk before it replaces the old one.
LSTATUS Fold(const std::string& folder, Hive hive, const FileDescriptor& lock, bool durable,
             HiveState& state) {
  std::string text =
      KeyToJson(state.root).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  // The counter moves first: should the rename never happen, readers only look again.
  const uint64_t next = NextCounter(state.counter);
  if (!WriteCounter(lock, next))
    return ERROR_CANTWRITE;
  state.counter = next;
  std::string temp = TempPath(folder, hive);
  FileDescriptor file(RetryOnInterrupt(
      [&] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
  struct stat st;
  if (!file.valid() || !WriteAt(file.get(), 0, text) || (durable && ::fsync(file.get()) != 0) ||
      ::fstat(file.get(), &st) != 0 || !file.Close() ||
      std::rename(temp.c_str(), HivePath(folder, hive).c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return WriteError(error);
  }
  // From here on the old log follows a content of the file that is gone. Removing it is the
  // fold's last step; a process killed just before leaves it to be kept aside as a log that
  // follows no hive, its changes all in the file already.
  std::unique_lock tree(state.tree);
  state.base = VersionOf(st);
  state.baseWritten = state.lastWrite = ToFileTime(st.st_mtim);
  state.baseBytes = static_cast<off_t>(text.size());
  state.baseHash = ContentHash(text);
  const bool ownLog = state.logApplied && state.foreignLog.empty();
  state.logApplied = false;
  state.logEnd = state.logHeaderEnd = 0;
  state.logLines = 0;
  state.log = FileVersion{};
  tree.unlock();
  if (ownLog)
    ::unlink(LogPath(folder, hive).c_str());
  if (durable) {
    FileDescriptor directory(RetryOnInterrupt(
        [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!directory.valid() || ::fsync(directory.get()) != 0)
      return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

// Renames the log to the first free HKLM.changes.jsonl.damaged[-N]; the new name, or empty.
std::string MoveAside(const std::string& path) {
  for (int n = 1; n < 1000; ++n) {
    const std::string aside = path + ".damaged" + (n == 1 ? "" : "-" + std::to_string(n));
    struct stat status {};
    if (::lstat(aside.c_str(), &status) == 0 || errno != ENOENT)
      continue;
    return std::rename(path.c_str(), aside.c_str()) == 0 ? aside : std::string();
  }
  return std::string();
}

// Before a log is started over, under the exclusive lock: a log whose lines this copy did not
// take (one that follows another hive file, or one put in place behind the layer's back) is kept
// aside and said, and `file` is then a new, empty log. A log with no whole line holds no change
// that a call answered, and is written over.
LSTATUS KeepAsideIfItHoldsLines(const std::string& folder, Hive hive, HiveState& state,
                                FileDescriptor* file, struct stat* st) {
  // No header is this long, so a longer log holds a whole line.
  constexpr off_t kLongestHeader = 4096;
  std::string text;
  if (st->st_size == 0 ||
      (st->st_size <= kLongestHeader && ReadAt(file->get(), 0, st->st_size, &text) &&
       text.find('\n') == std::string::npos))
    return ERROR_SUCCESS;
  const std::string path = LogPath(folder, hive);
  const std::string reason =
      state.foreignLog.empty() ? "it is not the log that this process read" : state.foreignLog;
  const std::string aside = MoveAside(path);
  if (aside.empty()) {
    ReportOnce(path + ": cannot be kept aside (" + reason + "), so no change is made", true);
    return ERROR_CANTWRITE;
  }
  ReportOnce(path + ": kept aside as " + aside + ": " + reason, true);
  state.foreignLog.clear();
  *file = FileDescriptor(
      RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); }));
  if (!file->valid() || ::fstat(file->get(), st) != 0)
    return WriteError(errno);
  return ERROR_SUCCESS;
}

// Appends one line with `changes` to the log, starting the log over when it is not the one the
// copy holds, then makes the changes in the copy.
LSTATUS AppendChanges(const std::string& folder, Hive hive, const FileDescriptor& lock,
                      const Changes& changes, HiveState& state) {
  std::string path = LogPath(folder, hive);
  FileDescriptor file(
      RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); }));
  struct stat st;
  if (!file.valid() || ::fstat(file.get(), &st) != 0)
    return WriteError(errno);
  std::string text;
  off_t at = state.logEnd;
  const bool startOver = !state.logApplied || !VersionOf(st).SameFile(state.log);
  if (startOver) {
    // A log that holds a whole line this copy did not take is never written over.
    if (LSTATUS kept = KeepAsideIfItHoldsLines(folder, hive, state, &file, &st);
        kept != ERROR_SUCCESS)
      return kept;
    text = NewLogHeader(state.baseBytes, state.baseHash);
    at = 0;
  }
  const off_t headerEnd = startOver ? static_cast<off_t>(text.size()) : state.logHeaderEnd;
  const std::string line = ChangesLine(changes);
  // The copy takes the changes as every other process reads them from the line: a name that does
  // not survive the line's UTF-8 is the same changed name everywhere.
  Changes logged;
  if (!ChangesFromLine(std::string_view(line).substr(0, line.size() - 1), &logged))
    return ERROR_INVALID_PARAMETER;
  text += line;
  // The counter moves first: should the append never happen, readers only look again.
  const uint64_t next = NextCounter(state.counter);
  if (!WriteCounter(lock, next))
    return ERROR_CANTWRITE;
  state.counter = next;
  // Past `at` lies only a line that a killed writer left unfinished, or an ignored log.
  if ((st.st_size > at && ::ftruncate(file.get(), at) != 0) || !WriteAt(file.get(), at, text)) {
    const int error = errno;
    // Should the cut fail, the unfinished line stays behind: it has no newline, so it is no
    // change to a reader, and the next writer cuts it off.
    if (::ftruncate(file.get(), at) != 0)
      errno = error;
    // The copy still holds the log up to `at`; a log started over holds nothing of it.
    if (startOver) {
      std::unique_lock tree(state.tree);
      state.logApplied = false;
    }
    return WriteError(error);
  }
  if (::fstat(file.get(), &st) != 0)
    st.st_mtim = timespec{};
  std::unique_lock tree(state.tree);
  for (const auto& change : logged)
    ApplyChange(state.root, change);
  state.logApplied = true;
  state.log = VersionOf(st);
  if (startOver)
    state.logHeader = text.substr(0, static_cast<size_t>(headerEnd));
  state.logHeaderEnd = headerEnd;
  state.logEnd = at + static_cast<off_t>(text.size());
  state.lastWrite = Later(state.baseWritten, ToFileTime(st.st_mtim));
  return ERROR_SUCCESS;
}

void ReportProblem(HiveState& state) {
  if (!state.problem.empty())
    ReportOnce(state.problem, false);
  state.problem.clear();
}

struct SnapshotHold {
  std::shared_ptr<HiveState> state;
  std::shared_lock<std::shared_mutex> lock;
};

}  // namespace

std::string RegistryFolder() {
  return plat::MachineRoot() + "/registry";
}

LSTATUS ReadHive(const std::string& folder, Hive hive, Snapshot* snapshot) {
  FileDescriptor lock;
  LSTATUS status = LockHive(folder, hive, /*exclusive=*/false, &lock);
  if (status != ERROR_SUCCESS)
    return status;
  std::shared_ptr<HiveState> state = Cache().For(HivePath(folder, hive));
  std::unique_lock sync(state->sync);
  status = Refresh(folder, hive, lock, *state);
  if (status != ERROR_SUCCESS) {
    ReportProblem(*state);
    return status;
  }
  auto hold = std::make_shared<SnapshotHold>();
  hold->lock = std::shared_lock(state->tree);
  snapshot->root = &state->root;
  snapshot->lastWrite = state->lastWrite;
  hold->state = std::move(state);
  snapshot->hold = std::move(hold);
  return ERROR_SUCCESS;
}

LSTATUS ChangeHive(const std::string& folder, Hive hive, const HiveChange& change) {
  FileDescriptor lock;
  LSTATUS status = LockHive(folder, hive, /*exclusive=*/true, &lock);
  if (status != ERROR_SUCCESS)
    return status;
  std::shared_ptr<HiveState> state = Cache().For(HivePath(folder, hive));
  std::unique_lock sync(state->sync);
  status = Refresh(folder, hive, lock, *state);
  if (status != ERROR_SUCCESS) {
    ReportProblem(*state);
    return status;
  }
  // Only the holder of `sync` changes the copy, so it is read here without the tree lock.
  Changes changes;
  status = change(state->root, &changes);
  if (status != ERROR_SUCCESS || changes.empty())
    return status;
  for (const auto& made : changes)
    if (!ChangeIsValid(made))
      return ERROR_INVALID_PARAMETER;
  status = AppendChanges(folder, hive, lock, changes, *state);
  if (status != ERROR_SUCCESS)
    return status;
  // The log is folded into the file once reading it would cost about what reading the file does,
  // so neither grows without end; the change is made whether or not the fold succeeds.
  if (state->logEnd - state->logHeaderEnd > std::max(kFoldAtLeast, state->base.size))
    Fold(folder, hive, lock, /*durable=*/false, *state);
  return ERROR_SUCCESS;
}

LSTATUS FlushHive(const std::string& folder, Hive hive) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error))
    return ERROR_SUCCESS;
  FileDescriptor lock;
  LSTATUS status = LockHive(folder, hive, /*exclusive=*/true, &lock);
  if (status != ERROR_SUCCESS)
    return status;
  std::shared_ptr<HiveState> state = Cache().For(HivePath(folder, hive));
  std::unique_lock sync(state->sync);
  status = Refresh(folder, hive, lock, *state);
  if (status != ERROR_SUCCESS) {
    ReportProblem(*state);
    return status;
  }
  if (state->logApplied && state->logEnd > state->logHeaderEnd)
    return Fold(folder, hive, lock, /*durable=*/true, *state);
  if (!state->base.exists)
    return ERROR_SUCCESS;
  std::string path = HivePath(folder, hive);
  FileDescriptor file(RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  return file.valid() && ::fsync(file.get()) == 0 ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

}  // namespace plat::registry
