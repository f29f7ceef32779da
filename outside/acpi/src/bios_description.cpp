/*
 * Turns the "bios" and "acpi" sections of the machine's JSON into plain structures and finds
 * groups, items and methods in them. Absent optional members take defaults, while members of the
 * wrong type throw a DescriptionError that says where they stand. LoadBiosDescription keeps the
 * last parsed result behind a mutex and hands it out as a shared pointer to const data. The Find
 * methods return pointers into that data, so a caller must hold the shared pointer for as long as
 * it uses them.
 */
#include "bios_description.h"

#include <memory>
#include <mutex>

#include "plat/machine.h"

namespace acpi_service {
namespace {

using nlohmann::json;

uint32_t ReadUInt32(const json& object, const char* member, uint32_t fallback,
                    const std::string& where) {
  if (!object.contains(member))
    return fallback;
  const json& value = object[member];
  if (value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX)
    return value.get<uint32_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= INT32_MIN && value.get<int64_t>() < 0)
    return static_cast<uint32_t>(value.get<int32_t>());
  throw DescriptionError(where + ": \"" + member + "\" must be a 32-bit number");
}

// An absent member and an empty text both give an empty string; callers that must tell them apart
// check contains first.
std::string ReadText(const json& object, const char* member, const std::string& where) {
  if (!object.contains(member))
    return {};
  if (!object[member].is_string())
    throw DescriptionError(where + ": \"" + member + "\" must be a text");
  return object[member].get<std::string>();
}

// An absent member gives an empty list; a single element that is not a text rejects the whole
// array.
std::vector<std::string> ReadTexts(const json& object, const char* member,
                                   const std::string& where) {
  std::vector<std::string> texts;
  if (!object.contains(member))
    return texts;
  if (!object[member].is_array())
    throw DescriptionError(where + ": \"" + member + "\" must be an array of texts");
  for (const json& text : object[member]) {
    if (!text.is_string())
      throw DescriptionError(where + ": \"" + member + "\" must be an array of texts");
    texts.push_back(text.get<std::string>());
  }
  return texts;
}

// A stated "kind" overrides the one coded in the id.
ItemKind ParseKind(const json& item, uint32_t id, const std::string& where) {
  if (!item.contains("kind"))
    return KindOfId(id);
  std::string kind = ReadText(item, "kind", where);
  if (kind == "number")
    return ItemKind::Number;
  if (kind == "string")
    return ItemKind::String;
  if (kind == "bool")
    return ItemKind::Boolean;
  if (kind == "composite")
    return ItemKind::Composite;
  throw DescriptionError(where + ": \"kind\" must be number, string, bool or composite");
}

BiosItem ParseItem(const json& item, uint32_t group, size_t position, const std::string& where) {
  if (!item.is_object())
    throw DescriptionError(where + " must be an object");
  BiosItem parsed;
  if (!item.contains("id"))
    throw DescriptionError(where + ": \"id\" is missing");
  parsed.id = ReadUInt32(item, "id", 0, where);
  // Without a "method" the number is made from the group and the 1-based position: the third item
  // of group 2 gets 0x00020003. Inserting an item therefore renumbers those after it unless they
  // state their own.
  parsed.method =
      ReadUInt32(item, "method", group << 16 | static_cast<uint32_t>(position + 1), where);
  parsed.name = ReadText(item, "name", where);
  parsed.kind = ParseKind(item, parsed.id, where);
  parsed.flag = ReadUInt32(item, "flag", 0, where);
  parsed.value = ReadUInt32(item, "value", 0, where);
  parsed.defaultValue = ReadUInt32(item, "default", 0, where);
  // Read only when present, so that the defaults of BiosItem stay: minimum 0 and increment 1.
  if (item.contains("minimum"))
    parsed.minimum = ParseDecimalFloat(item["minimum"], where + " minimum");
  if (item.contains("increment"))
    parsed.increment = ParseDecimalFloat(item["increment"], where + " increment");
  // Kept apart from the count because the fallback of 1 looks like a stated 1, and AcceptsValue
  // limits values only when "entries" was given.
  parsed.hasEntries = item.contains("entries");
  parsed.entries = ReadUInt32(item, "entries", 1, where);
  parsed.choices = ReadTexts(item, "choices", where);
  parsed.extraStrings = ReadTexts(item, "extraStrings", where);
  if (item.contains("buffers")) {
    if (!item["buffers"].is_object())
      throw DescriptionError(where + ": \"buffers\" must map argument words to hex texts");
    for (auto& [argument, hex] : item["buffers"].items()) {
      size_t used = 0;
      unsigned long word = 0;
      try {
        // Base 0 accepts "16" and "0x10" alike. When stoul throws, used stays 0 and the check
        // below rejects the key.
        word = std::stoul(argument, &used, 0);
      } catch (const std::exception&) {
      }
      // The empty key needs its own test, since its size equals the untouched used. Comparing used
      // with the size also refuses trailing characters, as in "16x".
      if (used != argument.size() || argument.empty() || word > UINT32_MAX || !hex.is_string())
        throw DescriptionError(where + ": \"buffers\" must map argument words to hex texts");
      parsed.buffers[static_cast<uint32_t>(word)] =
          HexToBytes(hex.get<std::string>(), where + " buffer " + argument);
    }
  }
  // The record counts as given even when its hex text is empty, so presence decides and not
  // length.
  if (item.contains("record"))
    parsed.rawRecord = HexToBytes(ReadText(item, "record", where), where + " record");
  return parsed;
}

ServiceSettings ParseSettings(const json& section) {
  ServiceSettings settings;
  // A machine without an "acpi" section arrives here as null and gets the default settings.
  if (section.is_null())
    return settings;
  if (!section.is_object())
    throw DescriptionError("acpi must be an object");
  if (section.contains("probeClass")) {
    if (!section["probeClass"].is_boolean())
      throw DescriptionError("acpi: \"probeClass\" must be true or false");
    settings.probeClass = section["probeClass"].get<bool>();
  }
  settings.checkSupported = ReadUInt32(section, "checkSupported", 1, "acpi");
  if (section.contains("boardInfo")) {
    if (!section["boardInfo"].is_array())
      throw DescriptionError("acpi: \"boardInfo\" must be an array of numbers and texts");
    // Only the array itself is checked here; its elements stay JSON until iAcpiMbif encodes them.
    settings.boardInfo = section["boardInfo"];
  }
  settings.failMethods = ReadTexts(section, "failMethods", "acpi");
  settings.overstateSize = ReadUInt32(section, "overstateSize", 0, "acpi");
  return settings;
}

}  // namespace

// The kind sits in bits 19-16 of the id: 0x02080003 has 8 there and is a string item. Values other
// than 7, 8 and 13 count as numbers.
ItemKind KindOfId(uint32_t id) {
  switch ((id >> 16) & 0xF) {
    case 7:
      return ItemKind::Boolean;
    case 8:
      return ItemKind::String;
    case 13:
      return ItemKind::Composite;
    default:
      return ItemKind::Number;
  }
}

// Packs mantissa and power into one word. {"mantissa": 5, "power": -1}, which is 0.5, becomes
// 0xFF000005, and a plain 10 becomes 0x0000000A.
uint32_t ParseDecimalFloat(const json& value, const std::string& where) {
  int64_t mantissa = 0, power = 0;
  if (value.is_number_integer()) {
    mantissa = value.get<int64_t>();
  } else if (value.is_object() && value.contains("mantissa") &&
             value["mantissa"].is_number_integer() &&
             (!value.contains("power") || value["power"].is_number_integer())) {
    mantissa = value["mantissa"].get<int64_t>();
    power = value.value("power", int64_t{0});
  } else {
    throw DescriptionError(where + " must be an integer or {\"mantissa\": m, \"power\": p}");
  }
  // The 24 bits hold a signed mantissa; values up to 2^24-1 are kept for boards whose BIOS
  // stores them unsigned.
  if (mantissa < -8388608 || mantissa > 16777215 || power < -128 || power > 127)
    throw DescriptionError(where + ": the mantissa must fit 24 bits and the power 8 bits");
  // The mask keeps the sign bits of a negative mantissa out of the power byte: -1 gives
  // 0x00FFFFFF, the same word as 16777215.
  return static_cast<uint32_t>(static_cast<uint8_t>(power)) << 24 |
         (static_cast<uint32_t>(mantissa) & 0xFFFFFF);
}

// Spaces may stand anywhere and are dropped first, so "0A ff" gives the two bytes 0x0A and 0xFF;
// other separators throw. An empty text gives no bytes.
std::string HexToBytes(const std::string& hex, const std::string& where) {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    throw DescriptionError(where + ": not a hex text");
  };
  std::string compact;
  for (char c : hex) {
    if (c != ' ')
      compact += c;
  }
  // The loop below reads digits in pairs, so an even count is what keeps its second index inside
  // the text.
  if (compact.size() % 2 != 0)
    throw DescriptionError(where + ": a hex text needs two digits per byte");
  std::string bytes;
  for (size_t i = 0; i < compact.size(); i += 2)
    bytes += static_cast<char>(digit(compact[i]) << 4 | digit(compact[i + 1]));
  return bytes;
}

std::string BytesToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // Unsigned, because a byte from 0x80 up would otherwise give a negative index into digits where
  // char is signed.
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 0xF];
  }
  return hex;
}

// If two groups share a number, the first one wins; parsing does not refuse duplicates.
const BiosGroup* BiosDescription::FindGroup(uint32_t number) const {
  for (const BiosGroup& group : groups) {
    if (group.number == number)
      return &group;
  }
  return nullptr;
}

// An exact id anywhere beats a looser match, so the search goes on after the first loose one and
// returns it only when no item matches exactly.
const BiosItem* BiosDescription::FindItem(uint32_t id) const {
  const BiosItem* byKey = nullptr;
  for (const BiosGroup& group : groups) {
    for (const BiosItem& item : group.items) {
      if (item.id == id)
        return &item;
      // The mask clears bits 23-16: 0x02080003 and 0x02000003 both become 0x02000003 and match.
      // The first such item is kept.
      if (byKey == nullptr && (item.id & 0xFF00FFFF) == (id & 0xFF00FFFF))
        byKey = &item;
    }
  }
  return byKey;
}

// A stated method number may equal another item's default one; the item listed first is then
// found.
const BiosItem* BiosDescription::FindMethod(uint32_t method) const {
  for (const BiosGroup& group : groups) {
    for (const BiosItem& item : group.items) {
      if (item.method == method)
        return &item;
    }
  }
  return nullptr;
}

// The comparison is exact, including case, with the name passed to Serve, such as "iAcpiGetItem"
// or "Item".
bool BiosDescription::Fails(const std::string& method) const {
  for (const std::string& name : settings.failMethods) {
    if (name == method)
      return true;
  }
  return false;
}

BiosDescription ParseBiosDescription(const json& machine) {
  BiosDescription description;
  if (!machine.is_object())
    return description;
  // Settings are read before the "bios" section is looked at, so a machine without BIOS groups
  // still has them.
  description.settings = ParseSettings(machine.contains("acpi") ? machine["acpi"] : json());
  if (!machine.contains("bios"))
    return description;
  const json& bios = machine["bios"];
  if (!bios.is_object() || (bios.contains("groups") && !bios["groups"].is_array()))
    throw DescriptionError("bios: \"groups\" must be an array");
  if (!bios.contains("groups"))
    return description;
  for (const json& group : bios["groups"]) {
    if (!group.is_object() || !group.contains("group"))
      throw DescriptionError("bios: every group needs its \"group\" number");
    BiosGroup parsed;
    std::string where = "bios group";
    // Until the number is known an error can only say "bios group"; after that it names the place,
    // as in "bios group 5 item 2".
    parsed.number = ReadUInt32(group, "group", 0, where);
    where += " " + std::to_string(parsed.number);
    // The limit also keeps the default method numbers in ParseItem apart, since the group fills
    // only bits 23-16 there.
    if (parsed.number > 0xFF)
      throw DescriptionError(where + ": a group number has 8 bits");
    parsed.name = ReadText(group, "name", where);
    if (group.contains("items")) {
      if (!group["items"].is_array())
        throw DescriptionError(where + ": \"items\" must be an array");
      size_t position = 0;
      for (const json& item : group["items"]) {
        parsed.items.push_back(ParseItem(item, parsed.number, position,
                                         where + " item " + std::to_string(position + 1)));
        ++position;
      }
    }
    description.groups.push_back(std::move(parsed));
  }
  return description;
}

std::shared_ptr<const BiosDescription> LoadBiosDescription() {
  // Parsed again only when the machine description is another one (its file changed): every
  // call on the service asks for it.
  struct Parsed {
    // Guards both pointers below, which must change together so that a description is never paired
    // with another machine.
    std::mutex mutex;
    // Holding the machine keeps its address from being reused, so comparing pointers is enough to
    // notice a new one.
    std::shared_ptr<const nlohmann::json> machine;
    std::shared_ptr<const BiosDescription> description;
  };
  static auto* parsed = new Parsed;  // never destroyed: the service may be called at exit
  std::shared_ptr<const nlohmann::json> machine = plat::SharedMachineDescription();
  std::lock_guard guard(parsed->mutex);
  if (parsed->machine != machine || !parsed->description) {
    // Parsing comes before either field is changed. If it throws, the old pair stays and the next
    // call tries again instead of taking the new machine as already parsed.
    auto description = std::make_shared<const BiosDescription>(ParseBiosDescription(*machine));
    parsed->machine = std::move(machine);
    parsed->description = std::move(description);
  }
  return parsed->description;
}

}  // namespace acpi_service
