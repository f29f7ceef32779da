// A library of the maker loaded for one operation and freed at the end of the scope. The signer
// check and the load are one step on one open file, so a file put in place of the checked one is
// never loaded.
#pragma once

#include <string>

#include "win32.h"

namespace boarddesk {

class SignedLibrary {
 public:
  explicit SignedLibrary(const std::wstring& path);
  ~SignedLibrary();
  SignedLibrary(const SignedLibrary&) = delete;
  SignedLibrary& operator=(const SignedLibrary&) = delete;

  bool loaded() const { return module_ != nullptr; }
  template <typename Function>
  Function Get(const char* name) const {
    return module_ != nullptr ? ProcAs<Function>(GetProcAddress(module_, name)) : nullptr;
  }

 private:
  HMODULE module_ = nullptr;
};

}  // namespace boarddesk
