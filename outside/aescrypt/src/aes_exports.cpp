// ReRavuvorUdurer.dll: the maker's file encryption as the usage plug-in calls it, by Windows
// paths of the machine.
#include <string>

#include "aescrypt/file_cipher.h"
#include "kovo/export.h"
#include "plat/machine.h"

namespace {

template <typename Operation>
bool OnFiles(const wchar_t* source, const wchar_t* target, Operation operation) {
  if (source == nullptr || target == nullptr || source[0] == L'\0' || target[0] == L'\0')
    return false;
  try {
    std::string root;
    std::string key;
    if (!plat::FindMachineRoot(&root) || !aescrypt::LoadOrCreateKey(root, &key))
      return false;
    return operation(key, plat::ToHostPath(source), plat::ToHostPath(target));
  } catch (...) {
    return false;
  }
}

}  // namespace

KOVO_EXPORT_C bool EncryptAES(const wchar_t* source, const wchar_t* target) {
  return OnFiles(source, target, aescrypt::EncryptFile);
}

KOVO_EXPORT_C bool DecryptAES(const wchar_t* source, const wchar_t* target) {
  return OnFiles(source, target, aescrypt::DecryptFile);
}
