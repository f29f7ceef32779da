// Owners of the COM objects, variants and texts that the WMI reads of the usage plug-in hold, so
// that every path out of a query releases what it took.
#pragma once

#include "win32.h"

namespace usage {

template <typename Interface>
struct Released {
  Interface* pointer = nullptr;
  ~Released() {
    if (pointer != nullptr)
      pointer->Release();
  }
};

struct Variant {
  VARIANT value;
  Variant() { VariantInit(&value); }
  ~Variant() { VariantClear(&value); }
};

struct Bstr {
  BSTR text;
  explicit Bstr(const wchar_t* from) : text(SysAllocString(from)) {}
  ~Bstr() { SysFreeString(text); }
};

}  // namespace usage
