#include "SignedLibrary.h"

#include "frame/signer_check.h"

namespace boarddesk {

SignedLibrary::SignedLibrary(const std::wstring& path) {
  if (!path.empty())
    module_ = LoadKOVOSignedLibrary(path.c_str());
}

SignedLibrary::~SignedLibrary() {
  if (module_ != nullptr)
    FreeLibrary(module_);
}

}  // namespace boarddesk
