// Whether the baseboard comes from the maker: the tuning items exist only on the maker's boards.
#pragma once

#include <string>

namespace smarttune {

// The maker text that the baseboard's manufacturer string must contain after upper-casing.
inline constexpr const char kKovoBoardMaker[] = "KOVOBYN COMPUTER INC.";

// Decided on the first call (one SMBIOS read per load) and kept.
bool IsKovoModel();
// Reads the SMBIOS table: a baseboard structure whose manufacturer holds the maker text.
bool checkKOVOModel();
// A copy with a-z raised, byte by byte.
std::string ToUpperCaseStr(const std::string& text);

}  // namespace smarttune
