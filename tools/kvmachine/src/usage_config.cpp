/*
 * Encrypts the "usageConfig" object of a description with the machine's file key and writes the
 * result to its fixed Windows path inside the machine root. A description without that member
 * leaves the machine untouched.
 */
#include "usage_config.h"

#include <filesystem>
#include <fstream>

#include "aescrypt/file_cipher.h"
#include "failure.h"
#include "plat/text.h"
#include "windows_names.h"

namespace kvmachine {

void SealUsageConfiguration(const std::string& root, const nlohmann::json& description,
                            std::ostream& out) {
  const auto found = description.find("usageConfig");
  if (found == description.end())
    return;
  if (!found->is_object())
    throw Failure("section \"usageConfig\" must be an object");
  std::string key, sealed;
  // The file holds the object on its first line, as the plug-in reads it.
  if (!aescrypt::LoadOrCreateKey(root, &key) ||
      !aescrypt::Encrypt(key, found->dump() + "\n", &sealed))
    throw Failure("cannot seal the usage configuration (key " + aescrypt::KeyFilePath(root) + ")");
  const std::filesystem::path path = HostPathInMachine(root, kUsageConfigPath);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(sealed.data(), static_cast<std::streamsize>(sealed.size()));
  // Closing flushes the buffered bytes, so the check after it also catches an error, such as a
  // full disk, that write() had not met yet.
  file.close();
  if (!file)
    throw Failure("cannot write " + path.string());
  out << "sealed " << plat::ToUtf8(kUsageConfigPath) << "\n";
}

}  // namespace kvmachine
