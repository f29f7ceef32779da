// Wide text in the machine's ANSI code page, for the plug-ins' narrow interfaces (exports that
// take char text, narrow logs and keys).
#pragma once

#include <string>
#include <string_view>

// The whole of `text`, NULs inside it included; empty when it is empty or cannot be converted.
std::string AnsiOfWide(std::wstring_view text);
