// The system's message text for a Win32 error code, as the message table gives it (ending in
// CR LF). The platform layer has no FormatMessageW yet; this small table answers the codes that
// the logger's callers meet until it does.
#pragma once

#include <string>

#include "win32.h"

namespace kvlog::detail {

// False when the system has no text for the code.
bool SystemErrorText(DWORD code, std::wstring* text);

}  // namespace kvlog::detail
