#include "smbios_fixtures.h"

#include <cstdio>

namespace smbios_fixtures {

std::string Structure(uint8_t type, uint16_t handle, const std::string& formattedTail,
                      const std::vector<std::string>& strings) {
  std::string out;
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(4 + formattedTail.size()));
  out.push_back(static_cast<char>(handle & 0xFF));
  out.push_back(static_cast<char>(handle >> 8));
  out += formattedTail;
  for (const std::string& text : strings)
    out.append(text).push_back('\0');
  if (strings.empty())
    out.push_back('\0');
  out.push_back('\0');
  return out;
}

std::string EndOfTable() {
  return Structure(127, 0xFFFE, "", {});
}

std::string RealShapedTable() {
  // Type 0: vendor 1, version 2, segment, date 3, ROM size, characteristics...
  std::string bios(
      "\x01\x02\x00\xF0\x03\xFF\x80\x98\x8B\x3F\x01\x00\x00\x00\x03\x0D\x05\x1B\xFF\xFF", 20);
  std::string system(23, '\0');
  system[0] = 1, system[1] = 2, system[2] = 0, system[3] = 3;
  system[20] = 6, system[21] = 4, system[22] = 5;
  std::string board("\x01\x02\x03\x04\x00\x09\x00\x03\x00\x0A\x00", 11);
  std::string cache(15, '\x11');  // type 7 without strings
  return Structure(0, 0, bios, {"Kovobyn Computer Inc.", "F12", "11/05/2024"}) +
         Structure(1, 1, system,
                   {"Kovobyn Computer Inc.", "KV-Z790 STRATA PRO", "Default string", "Desktop",
                    "KV-Z790"}) +
         Structure(7, 7, cache, {}) +
         Structure(2, 2, board,
                   {"Kovobyn Computer Inc.", "KV-Z790 STRATA PRO", "x.x", "KVB23A0917004512"}) +
         EndOfTable() + std::string("\x04\x09garbage", 9);
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char digits[3];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof(digits), "%02X", c);
    out += digits;
  }
  return out;
}

}  // namespace smbios_fixtures
