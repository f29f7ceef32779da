#include "SignedLibrary.h"

#include "frame/signer_checked_file.h"

namespace boarddesk {

SignedLibrary::SignedLibrary(const std::wstring& path) : module_(SignerCheckedFile(path).Load()) {}

}  // namespace boarddesk
