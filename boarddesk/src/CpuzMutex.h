// The named mutex "Global\cpuzlock" that every process using the CPU-identification SDK shares.
#pragma once

#include "win32.h"

namespace boarddesk {

// Creates or opens the mutex, not owned; null on failure (the last error tells why).
HANDLE CreateCpuzMutex();

}  // namespace boarddesk
