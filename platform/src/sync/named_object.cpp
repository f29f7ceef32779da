#include "named_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "plat/machine.h"
#include "plat/text.h"

namespace plat::sync {
namespace {

constexpr uint32_t kBlockMagic = 0x424F564B;  // "KVOB"
// A name is at most MAX_PATH characters, each at most four bytes of UTF-8.
constexpr size_t kMaxNameBytes = 4 * MAX_PATH;
// Names whose hex form is longer than this are hashed, to stay within a file name's limit.
constexpr size_t kMaxHexNameLength = 200;
constexpr const char* kRunFolderLock = ".lock";

struct BlockHeader {
  uint32_t magic;
  uint32_t kind;
  uint32_t nameSize;
  char name[kMaxNameBytes];
};

constexpr size_t kPayloadOffset = (sizeof(BlockHeader) + 63) / 64 * 64;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case ELOOP:  // a planted symbolic link
      return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case ENOMEM:
    case ENOSPC:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return ERROR_GEN_FAILURE;
  }
}

size_t BlockSize(size_t payloadSize) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (kPayloadOffset + payloadSize + page - 1) / page * page;
}

uint64_t Fnv1a(std::string_view bytes, uint64_t hash) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

void AppendHex(std::string* out, const void* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    out->push_back(kDigits[p[i] >> 4]);
    out->push_back(kDigits[p[i] & 15]);
  }
}

// Hex digits only, so no name can lead out of run/ or clash with the folder's own lock file.
// Long names are hashed; the name kept in the block tells a collision from the same object.
std::string FileNameFor(const std::string& utf8Name) {
  std::string fileName;
  if (utf8Name.size() * 2 <= kMaxHexNameLength) {
    fileName = "n";
    AppendHex(&fileName, utf8Name.data(), utf8Name.size());
    return fileName;
  }
  fileName = "h";
  uint64_t hashes[2] = {Fnv1a(utf8Name, 0xCBF29CE484222325ull),
                        Fnv1a(utf8Name, 0x84222325CBF29CE4ull)};
  AppendHex(&fileName, hashes, sizeof(hashes));
  return fileName;
}

DWORD OpenRunFolder(const std::string& root, Fd* folder) {
  const std::string path = root + "/run";
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return ErrorFromErrno(errno);
  folder->reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return folder->valid() ? ERROR_SUCCESS : ErrorFromErrno(errno);
}

// Serialises making, opening and ending objects among all processes of the machine (and, since
// each call opens the lock file anew, among the threads of this one).
DWORD LockRunFolder(int runFolder, Fd* lock) {
  lock->reset(openat(runFolder, kRunFolderLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock->valid())
    return ErrorFromErrno(errno);
  while (flock(lock->get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

void* MapBlock(int fd, size_t size) {
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return mapping == MAP_FAILED ? nullptr : mapping;
}

struct OpenRequest {
  int runFolder;
  const std::string& fileName;
  const std::string& utf8Name;
  const NamedObjectType& type;
  bool create;
};

// With the run folder locked: the existing live block, else (when allowed) a new one. On failure
// *block may still hold a block, for the caller to let go once the folder is unlocked.
DWORD OpenOrCreateBlock(const OpenRequest& request, std::shared_ptr<SharedBlock>* block,
                        bool* existed) {
  const size_t size = BlockSize(request.type.payloadSize);
  const char* fileName = request.fileName.c_str();
  Fd fd(openat(request.runFolder, fileName, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) {
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      // No process holds it any more: the object ended with its last holder.
      unlinkat(request.runFolder, fileName, 0);
      fd.reset();
    } else if (errno != EWOULDBLOCK) {
      return ErrorFromErrno(errno);
    }
  } else if (errno != ENOENT) {
    return ErrorFromErrno(errno);
  }

  if (fd.valid()) {
    if (flock(fd.get(), LOCK_SH) != 0)
      return ErrorFromErrno(errno);
    struct stat status {};
    if (fstat(fd.get(), &status) != 0)
      return ErrorFromErrno(errno);
    // Another account's object is shared only when its creator opened it to every account.
    const bool shared = (status.st_mode & (S_IROTH | S_IWOTH)) == (S_IROTH | S_IWOTH);
    if (!S_ISREG(status.st_mode) || (status.st_uid != geteuid() && !shared) ||
        static_cast<uint64_t>(status.st_size) < size) {
      return ERROR_INVALID_HANDLE;
    }
    void* mapping = MapBlock(fd.get(), size);
    if (mapping == nullptr)
      return ErrorFromErrno(errno);
    const auto* header = static_cast<const BlockHeader*>(mapping);
    const bool sameObject =
        header->magic == kBlockMagic && header->kind == static_cast<uint32_t>(request.type.kind) &&
        header->nameSize == request.utf8Name.size() &&
        std::memcmp(header->name, request.utf8Name.data(), request.utf8Name.size()) == 0;
    *block = std::make_shared<SharedBlock>(dup(request.runFolder), fd.release(), mapping, size,
                                           request.fileName);
    // The caller lets the block go after unlocking the run folder, which its end needs.
    if (!sameObject)
      return ERROR_INVALID_HANDLE;
    *existed = true;
    return ERROR_SUCCESS;
  }

  if (!request.create)
    return ERROR_FILE_NOT_FOUND;
  fd.reset(openat(request.runFolder, fileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600));
  if (!fd.valid())
    return ErrorFromErrno(errno);
  if ((request.type.accessMode != 0600 &&
       fchmod(fd.get(), static_cast<mode_t>(request.type.accessMode)) != 0) ||
      ftruncate(fd.get(), static_cast<off_t>(size)) != 0 || flock(fd.get(), LOCK_SH) != 0) {
    DWORD error = ErrorFromErrno(errno);
    unlinkat(request.runFolder, fileName, 0);
    return error;
  }
  void* mapping = MapBlock(fd.get(), size);
  if (mapping == nullptr) {
    DWORD error = ErrorFromErrno(errno);
    unlinkat(request.runFolder, fileName, 0);
    return error;
  }
  auto* header = static_cast<BlockHeader*>(mapping);
  header->magic = kBlockMagic;
  header->kind = static_cast<uint32_t>(request.type.kind);
  header->nameSize = static_cast<uint32_t>(request.utf8Name.size());
  std::memcpy(header->name, request.utf8Name.data(), request.utf8Name.size());
  // The block owns the file from here: closing it ends (and removes) the half-made object.
  *block = std::make_shared<SharedBlock>(dup(request.runFolder), fd.release(), mapping, size,
                                         request.fileName);
  if (!request.type.initialise((*block)->payload()))
    return ERROR_GEN_FAILURE;
  *existed = false;
  return ERROR_SUCCESS;
}

struct CacheEntry {
  ObjectKind kind;
  std::weak_ptr<Waitable> object;
};

std::mutex& CacheMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// The process's objects by "<run folder>/<file name>".
std::map<std::string, CacheEntry>& Cache() {
  static auto* cache = new std::map<std::string, CacheEntry>;
  return *cache;
}

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

SharedBlock::SharedBlock(int runFolder, int fd, void* mapping, size_t size, std::string fileName)
    : runFolder_(runFolder),
      fd_(fd),
      mapping_(mapping),
      size_(size),
      fileName_(std::move(fileName)) {}

SharedBlock::~SharedBlock() {
  munmap(mapping_, size_);
  if (runFolder_ >= 0) {
    Fd lock;
    // Removes the file when no other process holds the object. A failed conversion of the shared
    // lock may drop it, which is fine: the file is being closed anyway.
    if (LockRunFolder(runFolder_, &lock) == ERROR_SUCCESS && flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(runFolder_, fileName_.c_str(), 0);
    }
    close(runFolder_);
  }
  close(fd_);
}

void* SharedBlock::payload() const {
  return static_cast<char*>(mapping_) + kPayloadOffset;
}

DWORD ParseObjectName(const wchar_t* name, std::wstring* objectName, bool* unnamed) {
  *unnamed = name == nullptr || name[0] == L'\0';
  if (*unnamed)
    return ERROR_SUCCESS;
  std::wstring_view text(name);
  if (text.size() > MAX_PATH)
    return ERROR_FILENAME_EXCED_RANGE;
  for (std::wstring_view prefix : {std::wstring_view(L"Global\\"), std::wstring_view(L"Local\\")}) {
    if (StartsWith(text, prefix)) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  if (text.empty())
    return ERROR_INVALID_NAME;
  if (text.find(L'\\') != std::wstring_view::npos)
    return ERROR_PATH_NOT_FOUND;
  objectName->assign(text);
  return ERROR_SUCCESS;
}

DWORD OpenNamedObject(const std::wstring& name, const NamedObjectType& type, bool create,
                      std::shared_ptr<Waitable>* object, bool* existed) {
  // Declared before the locks so that, on every way out, they are released before these end:
  // ending a block takes the run folder's lock itself.
  std::shared_ptr<SharedBlock> block;
  std::shared_ptr<Waitable> found;

  const std::string utf8Name = ToUtf8(name);
  if (utf8Name.size() > kMaxNameBytes)
    return ERROR_FILENAME_EXCED_RANGE;
  const std::string root = MachineRoot();
  const std::string fileName = FileNameFor(utf8Name);
  const std::string key = root + "/run/" + fileName;

  std::lock_guard cacheLock(CacheMutex());
  auto& cache = Cache();
  if (auto entry = cache.find(key); entry != cache.end()) {
    found = entry->second.object.lock();
    if (found) {
      if (entry->second.kind != type.kind)
        return ERROR_INVALID_HANDLE;
      *object = found;
      *existed = true;
      return ERROR_SUCCESS;
    }
    cache.erase(entry);
  }

  Fd runFolder;
  if (DWORD error = OpenRunFolder(root, &runFolder))
    return error;
  Fd folderLock;
  if (DWORD error = LockRunFolder(runFolder.get(), &folderLock))
    return error;
  if (DWORD error =
          OpenOrCreateBlock({runFolder.get(), fileName, utf8Name, type, create}, &block, existed)) {
    return error;
  }
  // Other accounts reach an object open to them through the run folder and its lock.
  if (!*existed && (type.accessMode & (S_IROTH | S_IWOTH)) != 0) {
    fchmod(runFolder.get(), 0711);
    fchmod(folderLock.get(), 0666);
  }
  found = type.wrap(block);
  cache[key] = CacheEntry{type.kind, found};
  *object = found;
  return ERROR_SUCCESS;
}

}  // namespace plat::sync
