// The small rules of the packaging, each a plain function.
#pragma once

#include <string>
#include <vector>

// A device identity that may be part of a file name: hex digits, "-", "{" and "}", 1 to 64.
bool IsPlainDeviceIdentity(const std::wstring& identity);
// strtok's rule: every delimiter cuts, runs count as one, no empty piece.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters);
