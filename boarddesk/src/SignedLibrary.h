// A library of the maker loaded for one operation and freed at the end of the scope. The signer
// check and the load are one step on one open file, so a file put in place of the checked one is
// never loaded.
#pragma once

#include <string>

#include "win32.h"
#include "win32/owners.h"

namespace boarddesk {

class SignedLibrary {
 public:
  explicit SignedLibrary(const std::wstring& path);
  SignedLibrary(const SignedLibrary&) = delete;
  SignedLibrary& operator=(const SignedLibrary&) = delete;

  bool loaded() const { return module_.IsValid(); }
  template <typename Function>
  Function Get(const char* name) const {
    return loaded() ? ProcAs<Function>(GetProcAddress(module_.Get(), name)) : nullptr;
  }

 private:
  ScopedModule module_;
};

}  // namespace boarddesk
