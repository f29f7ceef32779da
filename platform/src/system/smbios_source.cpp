#include "plat/smbios.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "plat/machine.h"
#include "plat/text.h"

namespace plat {
namespace {

constexpr char kHostTables[] = "/sys/firmware/dmi/tables/";

bool ReadWholeFile(const std::string& path, std::string* content) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string Text(const nlohmann::json& identity, const char* key) {
  auto found = identity.find(key);
  if (found == identity.end() || !found->is_string())
    return {};
  return found->get<std::string>();
}

// One structure: its formatted area (type and length bytes are written here) and its strings,
// each referenced by number from the formatted area.
class StructureWriter {
 public:
  StructureWriter(uint8_t type, uint8_t length, uint16_t handle) : formatted_(length, '\0') {
    formatted_[0] = static_cast<char>(type);
    formatted_[1] = static_cast<char>(length);
    formatted_[2] = static_cast<char>(handle & 0xFF);
    formatted_[3] = static_cast<char>(handle >> 8);
  }
  void Byte(size_t offset, uint8_t value) { formatted_[offset] = static_cast<char>(value); }
  void Word(size_t offset, uint16_t value) {
    Byte(offset, value & 0xFF);
    Byte(offset + 1, value >> 8);
  }
  void String(size_t offset, const std::string& text) {
    if (text.empty())
      return;  // string number 0: no string
    strings_.push_back(text);
    Byte(offset, static_cast<uint8_t>(strings_.size()));
  }
  std::string Finish() const {
    std::string out = formatted_;
    for (const std::string& text : strings_)
      out.append(text).push_back('\0');
    if (strings_.empty())
      out.push_back('\0');
    out.push_back('\0');
    return out;
  }

 private:
  std::string formatted_;
  std::vector<std::string> strings_;
};

uint8_t VersionPart(const nlohmann::json& section, const char* key, uint8_t fallback) {
  auto found = section.find(key);
  if (found == section.end() || !found->is_number_unsigned() || found->get<uint64_t>() > 255)
    return fallback;
  return static_cast<uint8_t>(found->get<uint64_t>());
}

// A relative path that stays inside the machine root.
bool IsInsideRelativePath(const std::string& path) {
  if (path.empty() || path[0] == '/')
    return false;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/'))
    if (part == "..")
      return false;
  return true;
}

}  // namespace

bool ParseHexBytes(std::string_view hex, std::string* bytes) {
  std::string out;
  for (size_t i = 0; i < hex.size();) {
    char c = hex[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (i + 1 >= hex.size())
      return false;
    int high = HexValue(c);
    int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0)
      return false;
    out.push_back(static_cast<char>(high << 4 | low));
    i += 2;
  }
  *bytes = std::move(out);
  return true;
}

std::string BuildSmbiosStructures(const nlohmann::json& identity) {
  std::string table;

  StructureWriter bios(0, 0x18, 0x0000);
  bios.String(4, Text(identity, "biosVendor"));
  bios.String(5, Text(identity, "biosVersion"));
  bios.Word(6, 0xF000);  // starting address segment
  bios.String(8, Text(identity, "biosReleaseDate"));
  bios.Byte(9, 0xFF);   // ROM size: see the extended size
  bios.Byte(10, 0x80);  // characteristics: PCI supported, upgradeable, shadowing
  bios.Byte(11, 0x98);
  bios.Byte(0x14, 0xFF);  // system BIOS and controller release: not given
  bios.Byte(0x15, 0xFF);
  bios.Byte(0x16, 0xFF);
  bios.Byte(0x17, 0xFF);
  table += bios.Finish();

  StructureWriter system(1, 0x1B, 0x0001);
  system.String(4, Text(identity, "systemManufacturer"));
  system.String(5, Text(identity, "systemProduct"));
  system.String(6, Text(identity, "systemVersion"));
  system.String(7, Text(identity, "systemSerialNumber"));
  system.Byte(0x18, 0x06);  // wake-up type: power switch
  table += system.Finish();

  StructureWriter board(2, 0x0F, 0x0002);
  board.String(4, Text(identity, "boardManufacturer"));
  board.String(5, Text(identity, "boardProduct"));
  board.String(6, Text(identity, "boardVersion"));
  board.String(7, Text(identity, "boardSerialNumber"));
  board.Byte(9, 0x09);       // feature flags: hosting board, replaceable
  board.Word(0x0B, 0x0003);  // chassis handle
  board.Byte(0x0D, 0x0A);    // board type: motherboard
  table += board.Finish();

  StructureWriter end(127, 4, 0xFFFE);
  table += end.Finish();
  return table;
}

bool ReadHostSmbiosTable(SmbiosTable* table) {
  std::string entryPoint;
  std::string structures;
  if (!ReadWholeFile(std::string(kHostTables) + "smbios_entry_point", &entryPoint) ||
      !ReadWholeFile(std::string(kHostTables) + "DMI", &structures) || structures.empty())
    return false;
  SmbiosTable out;
  auto byteAt = [&entryPoint](size_t offset) {
    return offset < entryPoint.size() ? static_cast<uint8_t>(entryPoint[offset]) : uint8_t{0};
  };
  if (entryPoint.compare(0, 5, "_SM3_") == 0) {
    out.majorVersion = byteAt(7);
    out.minorVersion = byteAt(8);
    out.dmiRevision = byteAt(9);
  } else if (entryPoint.compare(0, 4, "_SM_") == 0) {
    out.majorVersion = byteAt(6);
    out.minorVersion = byteAt(7);
  } else {
    return false;
  }
  out.structures = std::move(structures);
  *table = std::move(out);
  return true;
}

bool MachineSmbiosTable(SmbiosTable* table) {
  const std::shared_ptr<const nlohmann::json> sharedDescription = SharedMachineDescription();
  const nlohmann::json& description = *sharedDescription;
  auto section = description.find("smbios");
  if (section == description.end() || !section->is_object())
    return false;
  if (Text(*section, "source") == "live" && ReadHostSmbiosTable(table))
    return true;

  SmbiosTable out;
  out.majorVersion = VersionPart(*section, "majorVersion", 3);
  out.minorVersion = VersionPart(*section, "minorVersion", 4);
  out.dmiRevision = VersionPart(*section, "dmiRevision", 0);
  if (section->contains("table")) {
    if (!ParseHexBytes(Text(*section, "table"), &out.structures))
      return false;
  } else if (section->contains("tableFile")) {
    std::string file = Text(*section, "tableFile");
    std::string root;
    std::string hostPath;
    if (file.size() > 2 && file[1] == ':' && file[2] == '\\')
      hostPath = ToHostPath(FromUtf8(file));  // a file that "files" placed on a drive
    else if (IsInsideRelativePath(file) && FindMachineRoot(&root))
      hostPath = root + "/" + file;
    if (hostPath.empty() || !ReadWholeFile(hostPath, &out.structures))
      return false;
  } else {
    out.structures = BuildSmbiosStructures(*section);
  }
  *table = std::move(out);
  return true;
}

}  // namespace plat
