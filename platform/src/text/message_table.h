// The system's message texts by code, in US English, each ending in CR LF as the table holds them.
#pragma once

#include "win32/types.h"

namespace plat {

// Null when the table has no text for the code.
const wchar_t* SystemMessageText(DWORD code);

}  // namespace plat
