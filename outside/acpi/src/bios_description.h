// The machine's BIOS setup items as the ACPI service serves them: the "bios" section of
// machine.json (groups of items) and the service's own settings in the "acpi" section. Parsed on
// each call, so a changed description is served at once; a member of the wrong kind is an error
// that names the item, never a guess.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace acpi_service {

class DescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ItemKind { Number, String, Boolean, Composite };

struct BiosItem {
  uint32_t id = 0;
  uint32_t method = 0;  // the number iAcpiGGrp lists and iAcpiCallMethod takes
  std::string name;
  ItemKind kind = ItemKind::Number;
  uint32_t flag = 0;
  uint32_t value = 0;
  uint32_t defaultValue = 0;
  uint32_t minimum = 0;    // decimal float: power in bits 31-24, mantissa in bits 23-0
  uint32_t increment = 1;  // power 0, mantissa 1
  uint32_t entries = 1;
  bool hasEntries = false;
  std::vector<std::string> choices;         // string items
  std::vector<std::string> extraStrings;    // number and composite items
  std::map<uint32_t, std::string> buffers;  // item buffers by argument word, as bytes
  std::optional<std::string> rawRecord;     // served in place of the encoded record
};

struct BiosGroup {
  uint32_t number = 0;
  std::string name;
  std::vector<BiosItem> items;
};

struct ServiceSettings {
  bool probeClass = false;
  uint32_t checkSupported = 1;
  std::optional<nlohmann::json> boardInfo;  // the arguments of the board record
  std::vector<std::string> failMethods;
  uint32_t overstateSize = 0;  // added to every size reported with a buffer
};

struct BiosDescription {
  std::vector<BiosGroup> groups;
  ServiceSettings settings;

  const BiosGroup* FindGroup(uint32_t number) const;
  // By full id, else by group and index (the attribute byte cleared on both sides).
  const BiosItem* FindItem(uint32_t id) const;
  const BiosItem* FindMethod(uint32_t method) const;
  bool Fails(const std::string& method) const;
};

// Throws DescriptionError naming the member at fault.
BiosDescription ParseBiosDescription(const nlohmann::json& machine);

// The description of the machine that KOVO_MACHINE names.
std::shared_ptr<const BiosDescription> LoadBiosDescription();

ItemKind KindOfId(uint32_t id);
// A decimal float from a JSON integer (power 0) or {"mantissa": m, "power": p}.
uint32_t ParseDecimalFloat(const nlohmann::json& value, const std::string& where);
std::string HexToBytes(const std::string& hex, const std::string& where);
std::string BytesToHex(const std::string& bytes);

}  // namespace acpi_service
