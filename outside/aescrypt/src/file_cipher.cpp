/*
 * Seals and opens buffers and files with AES-256-GCM under a key kept in the machine root. A
 * caller first gets the key from LoadOrCreateKey and then passes it to each operation; no key or
 * cipher state is kept between calls. The file forms chain read, cipher and write, and stop at the
 * first step that fails. Output parameters are assigned only once an operation has succeeded, so a
 * failed call leaves the caller's strings alone.
 */
#include "aescrypt/file_cipher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace aescrypt {
namespace {

constexpr char kMagic[4] = {'K', 'V', 'A', 'E'};
constexpr unsigned char kVersion = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// 4 + 1 + 12 = 17 bytes ahead of the ciphertext; with the 16-byte tag a sealed text is 33 bytes
// longer than its plain text.
constexpr size_t kHeaderSize = sizeof(kMagic) + 1 + kNonceSize;

struct ContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

bool ReadWhole(const std::string& path, std::string* content) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;
  std::ostringstream text;
  // An empty file sets the fail bit on the string stream, not on the file, so it reads as empty
  // content and not as an error.
  text << file.rdbuf();
  if (file.bad())
    return false;
  *content = text.str();
  return true;
}

bool WriteWhole(const std::string& path, const std::string& content) {
  // The temporary lies beside the target so that the rename stays within one file system, where it
  // replaces the target in a single step.
  const std::string temporary = path + ".part-" + std::to_string(getpid());
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closed before the check, since buffered data may only be written now and a full disk would
    // show up here.
    file.close();
    if (!file) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool ReadKeyFile(const std::string& path, std::string* key) {
  // O_NOFOLLOW refuses a symbolic link in place of the key file.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat status {};
  // The checks use the open descriptor, so they concern the very file that is read next. Any
  // permission bit for group or others refuses the key: 0600 passes, 0644 does not.
  bool good = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
              (status.st_mode & (S_IRWXG | S_IRWXO)) == 0 && status.st_size == kKeySize;
  std::string bytes(kKeySize, '\0');
  good = good && read(fd, bytes.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
  close(fd);
  if (good)
    *key = bytes;
  return good;
}

}  // namespace

std::string KeyFilePath(const std::string& machineRoot) {
  return machineRoot + "/keys/ReRavuvorUdurer.key";
}

// Tries the existing key first and makes one only when that fails. A key file that is present but
// refused is not replaced: link does not overwrite an existing name, so the final read refuses it
// again and the caller gets false.
bool LoadOrCreateKey(const std::string& machineRoot, std::string* key) {
  const std::string path = KeyFilePath(machineRoot);
  if (ReadKeyFile(path, key))
    return true;
  std::error_code ignored;
  std::filesystem::create_directories(machineRoot + "/keys", ignored);
  // create_directories leaves the mode to the umask, so the folder is narrowed to its owner
  // explicitly.
  chmod((machineRoot + "/keys").c_str(), 0700);
  std::string fresh(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), kKeySize) != 1)
    return false;
  // Made under a private name and linked into place, so two processes that start at once agree
  // on one key and nobody ever reads half of it.
  const std::string temporary = path + ".new-" + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  // The key is complete and flushed before it gets its final name; if either step fails it is not
  // linked.
  const bool written =
      write(fd, fresh.data(), kKeySize) == static_cast<ssize_t>(kKeySize) && fsync(fd) == 0;
  close(fd);
  const bool linked = written && link(temporary.c_str(), path.c_str()) == 0;
  unlink(temporary.c_str());
  (void)linked;  // another process may have won; its key is read below
  // Reads back whatever key now has the final name, so the loser of a race returns the winner's
  // key and not its own.
  return ReadKeyFile(path, key);
}

bool Encrypt(const std::string& key, const std::string& plain, std::string* sealed) {
  if (key.size() != kKeySize)
    return false;
  // A fresh random nonce for each call: GCM loses its protection when a nonce is used twice under
  // one key. It is not secret and is stored in the header.
  unsigned char nonce[kNonceSize];
  if (RAND_bytes(nonce, kNonceSize) != 1)
    return false;
  Context context(EVP_CIPHER_CTX_new());
  std::string out(kHeaderSize + plain.size() + kTagSize, '\0');
  std::memcpy(out.data(), kMagic, sizeof(kMagic));
  out[sizeof(kMagic)] = static_cast<char>(kVersion);
  std::memcpy(out.data() + sizeof(kMagic) + 1, nonce, kNonceSize);
  auto* body = reinterpret_cast<unsigned char*>(out.data() + kHeaderSize);
  int length = 0, last = 0;
  // The update with a null output feeds the 17 header bytes in as authenticated data, so a change
  // to magic, version or nonce also breaks the tag. GCM keeps the length of the text, which puts
  // the tag right after plain.size() bytes of body.
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), nonce) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length, Bytes(out), kHeaderSize) != 1 ||
      EVP_EncryptUpdate(context.get(), body, &length, Bytes(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), body + length, &last) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) != 1)
    return false;
  *sealed = std::move(out);
  return true;
}

bool Decrypt(const std::string& key, const std::string& sealed, std::string* plain) {
  // The size check comes first, so the header can be read and the subtraction below cannot wrap;
  // exactly 33 bytes means an empty text.
  if (key.size() != kKeySize || sealed.size() < kHeaderSize + kTagSize ||
      std::memcmp(sealed.data(), kMagic, sizeof(kMagic)) != 0 ||
      static_cast<unsigned char>(sealed[sizeof(kMagic)]) != kVersion)
    return false;
  const size_t bodySize = sealed.size() - kHeaderSize - kTagSize;
  const unsigned char* nonce = Bytes(sealed) + sizeof(kMagic) + 1;
  std::string out(bodySize, '\0');
  auto* target = reinterpret_cast<unsigned char*>(out.data());
  // A copy, because the call that sets the tag takes a non-const pointer.
  std::string tag = sealed.substr(kHeaderSize + bodySize);
  Context context(EVP_CIPHER_CTX_new());
  int length = 0, last = 0;
  // Mirrors Encrypt, with the same header as authenticated data. The tag must be set before the
  // final call, which compares it; until that succeeds, the bytes in out are unverified and stay
  // local.
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), nonce) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &length, Bytes(sealed), kHeaderSize) != 1 ||
      EVP_DecryptUpdate(context.get(), target, &length, Bytes(sealed) + kHeaderSize,
                        static_cast<int>(bodySize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), target + length, &last) != 1)
    return false;
  *plain = std::move(out);
  return true;
}

bool EncryptFile(const std::string& key, const std::string& source, const std::string& target) {
  std::string plain, sealed;
  return ReadWhole(source, &plain) && Encrypt(key, plain, &sealed) && WriteWhole(target, sealed);
}

bool DecryptFile(const std::string& key, const std::string& source, const std::string& target) {
  std::string sealed, plain;
  return ReadWhole(source, &sealed) && Decrypt(key, sealed, &plain) && WriteWhole(target, plain);
}

}  // namespace aescrypt
