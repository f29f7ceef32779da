// Owner of the COM objects that the WMI reads of the usage plug-in hold (variants and texts: the
// layer's ScopedVariant and ScopedBstr), so that every path out of a query releases what it took.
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

}  // namespace usage
