// COM on the caller's thread, as initialize and unInitialize balance it: only an initialisation
// that succeeded here is ever undone, so a thread that was already in another model keeps the
// COM its owner set up.
#pragma once

#include "win32.h"

namespace smarttune {

// CoInitialize in the single-threaded model; a success (S_OK, or S_FALSE for a thread already in
// it) is counted for the calling thread.
HRESULT InitializeThreadCom();
// CoUninitialize once for a counted success of this thread; nothing otherwise.
void UninitializeThreadCom();

}  // namespace smarttune
