#include "landing_test_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plat/machine.h"

namespace landing_testing {

LoadedModule::LoadedModule(const std::string& hostPath)
    : module_(LoadLibraryW(plat::ToWindowsPath(hostPath).c_str())) {}

std::string StructureBytes(const std::vector<Structure>& structures) {
  std::string bytes;
  uint16_t handle = 0;
  for (const Structure& s : structures) {
    bytes.push_back(static_cast<char>(s.type));
    // The length byte covers header and body but not the strings, so Baseboard's 11 body bytes
    // give 15. A body over 251 bytes would overflow it.
    bytes.push_back(static_cast<char>(4 + s.body.size()));
    bytes.push_back(static_cast<char>(handle & 0xFF));
    bytes.push_back(static_cast<char>(handle >> 8));
    bytes.append(s.body.begin(), s.body.end());
    for (const std::string& text : s.strings)
      bytes.append(text).push_back('\0');
    // A string set ends with an extra zero, so a structure without strings still needs two.
    if (s.strings.empty())
      bytes.push_back('\0');
    bytes.push_back('\0');
    ++handle;
  }
  return bytes;
}

std::string HexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0xF]);
  }
  return hex;
}

Structure AdditionalInformation(const std::vector<Entry>& entries,
                                const std::vector<std::string>& names) {
  Structure s{40, {static_cast<uint8_t>(entries.size())}, names};
  for (const Entry& entry : entries) {
    // Five fixed bytes precede the value: this length, a two-byte handle, an offset and the string
    // number. A one-byte value gives 6.
    s.body.push_back(static_cast<uint8_t>(5 + entry.value.size()));
    s.body.insert(s.body.end(), {0x02, 0x00, 0x04, entry.nameString});
    s.body.insert(s.body.end(), entry.value.begin(), entry.value.end());
  }
  return s;
}

Structure Baseboard(const std::string& maker, const std::string& product) {
  return {2, {1, 2, 0, 0, 0, 0x09, 0, 0x03, 0x00, 0x0A, 0x00}, {maker, product}};
}

Structure EndOfTable() {
  return {127, {}, {}};
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code overload a missing folder yields an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string AllLogFolder() {
  return plat::ToHostPath(L"C:\\ProgramData\\KOVO\\ALL");
}

std::string LogBaseName() {
  std::string name = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace landing_testing
