/*
 * Ties a library's signature check to its loading, either for the life of an object that frees it
 * or as a handle that passes to the caller.
 */
#include "SignedLibrary.h"

#include "frame/signer_check.h"
#include "plat/module_file.h"

namespace boarddesk {

SignedLibrary::SignedLibrary(const std::wstring& path) {
  if (!path.empty())
    module_ = LoadKOVOSignedLibrary(path.c_str());
}

SignedLibrary::~SignedLibrary() {
  if (module_ != nullptr)
    FreeLibrary(module_);
}

HMODULE LoadLibraryOfSigner(const std::wstring& path, bool (*accept)(const wchar_t* signer)) {
  // Sharing only reads keeps others from writing to or deleting the file until the handle is
  // closed after the load.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return nullptr;
  SignatureInfo info{};
  // The signer's name is judged only after the signature verified, and freed only after that.
  const bool trusted = VerifyOpenFileSignature(file, &info) && accept(info.subject);
  FreeSignatureInfo(&info);
  HMODULE module = trusted ? plat::LoadLibraryFromOpenFile(file) : nullptr;
  CloseHandle(file);
  return module;
}

}  // namespace boarddesk
