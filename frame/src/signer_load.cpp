// The signer check and the load of a helper library as one step, on one open file.
#include "frame/signer_check.h"
#include "frame/signer_checked_file.h"

HMODULE LoadKOVOSignedLibrary(const wchar_t* path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return SignerCheckedFile(path).Load();
}
