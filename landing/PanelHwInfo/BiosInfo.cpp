// The product facts that the board's firmware keeps in SMBIOS type-40 entries: the board code
// (product line and series) and the year of manufacture and feature word.
#include <cstdint>
#include <string>

#include "BoundedText.h"
#include "HwInfoLog.h"
#include "PanelHwInfo.h"
#include "SmbiosTable.h"
#include "kovo/export.h"
#include "kvlog/bounded_text.h"

namespace panel_hw_info {
namespace {

constexpr const wchar_t kTag[] = L"BIOSInfo";
constexpr uint8_t kAdditionalInformation = 40;
// 99 decodes to unknown in both halves: 99 % 10 = 9 picks the last "Unknow" line, and 99 / 10 = 9
// lies beyond the eight rows of the series table. A failed read therefore needs no separate branch
// in the text exports.
constexpr uint32_t kUnknownBoardCode = 99;

enum Category : int { kYear = 2, kFeatures = 3 };

// The value of the named type-40 entry of the first structure that has one; 0 when none has.
uint32_t getType40Category(int kind) {
  constexpr const char kName[] = "getType40Category";
  std::vector<uint8_t> raw;
  if (!ReadRawSmbios(&raw))
    return 0;
  bool seenType40 = false;
  bool done = false;
  uint32_t result = 0;
  // The walk cannot be stopped from inside the visitor, so `done` makes it skip the structures
  // after the first match. Without it a later type-40 structure could overwrite the result.
  WalkStructures(raw, [&](const SmbiosStructure& structure) {
    if (done || structure.type != kAdditionalInformation)
      return;
    seenType40 = true;
    uint32_t value = 0;
    bool found = false;
    for (const AdditionalEntry& entry : AdditionalEntries(structure)) {
      std::string name = structure.StringName(entry.nameString);
      // An entry with fewer value bytes than its kind needs counts as absent. The placeholder
      // names that StringName returns for a bad number match neither text, so such entries drop
      // out here too.
      if (name == "YEAR" && kind == kYear && entry.valueLength >= 2) {
        // The low byte comes first: the bytes E8 07 give 0x07E8 = 2024. Entries of the same name
        // within one structure are added together, because the loop runs on after a match.
        value += entry.ValueLittleEndian(2);
        Log("[%ls][%hs] YEAR = %d", kTag, kName, static_cast<int>(value));
        found = true;
      } else if (name == "FEATURES" && kind == kFeatures && entry.valueLength >= 4) {
        value += entry.ValueLittleEndian(4);
        Log("[%ls][%hs] FEATURES = %d", kTag, kName, static_cast<int>(value));
        found = true;
      }
    }
    Log("[%ls][%hs] isCategoryExist = %d", kTag, kName, found ? 1 : 0);
    // The flag decides, not the value, so a stored 0 also ends the search. To the caller it looks
    // the same as a missing entry.
    if (found) {
      Log("[%ls][%hs] returnWord = %d", kTag, kName, static_cast<int>(value));
      result = value;
      done = true;
    } else {
      Log("[%ls][%hs] Type40 Category not found", kTag, kName);
    }
  });
  if (!seenType40)
    Log("[%ls][%hs] Cannot find type 40", kTag, kName);
  return result;
}

// PRODUCT_LINE + 10 x PRODUCT_SKU of the first type-40 structure that has both; 99 otherwise.
uint32_t getBIOSInfo() {
  constexpr const char kName[] = "getBIOSInfo";
  std::vector<uint8_t> raw;
  if (!ReadRawSmbios(&raw))
    return kUnknownBoardCode;
  bool seenType40 = false;
  bool done = false;
  uint32_t code = kUnknownBoardCode;
  WalkStructures(raw, [&](const SmbiosStructure& structure) {
    if (done || structure.type != kAdditionalInformation)
      return;
    seenType40 = true;
    uint32_t line = 0;
    uint32_t series = 0;
    bool hasLine = false;
    bool hasSeries = false;
    for (const AdditionalEntry& entry : AdditionalEntries(structure)) {
      std::string name = structure.StringName(entry.nameString);
      if (name == "PRODUCT_LINE") {
        // Reading the first byte needs no length check here: AdditionalEntries drops entries
        // without at least one value byte. If a name is repeated within the structure, the last
        // one wins.
        line = entry.value[0];
        hasLine = true;
        Log("[%ls][%hs] LINE = %d", kTag, kName, static_cast<int>(line));
      } else if (name == "PRODUCT_SKU") {
        series = entry.value[0];
        hasSeries = true;
        Log("[%ls][%hs] SKU = %d", kTag, kName, static_cast<int>(series));
      }
    }
    Log("[%ls][%hs] isProductLineExist = %d", kTag, kName, hasLine ? 1 : 0);
    Log("[%ls][%hs] isProductSKUExist = %d", kTag, kName, hasSeries ? 1 : 0);
    // Both names must come from the same structure. `line` and `series` start afresh for the next
    // one, so halves from two structures are not combined.
    if (hasLine && hasSeries) {
      code = line + 10 * series;
      Log("[%ls][%hs] Total = %d", kTag, kName, static_cast<int>(code));
      done = true;
    } else {
      Log("[%ls][%hs] ProductLine or ProductSKU not found", kTag, kName);
    }
  });
  if (!seenType40)
    Log("[%ls][%hs] Cannot find type 40", kTag, kName);
  return code;
}

// The units digit is the product line; the remainder keeps the index within the ten texts for any
// code.
const char* ProductLineText(uint32_t code) {
  static const char* const kLines[] = {"Motherboard", "Server",  "WS",     "AIO",    "Desktop",
                                       "Notebook",    "Mini PC", "Unknow", "Unknow", "Unknow"};
  return kLines[code % 10];
}

struct SeriesAndBrand {
  const char* series;
  const char* brand;
};

// The tens and above select the row, so 57 gives row 5, "JW" with brand "Kovo". The index is
// unsigned, so the one upper bound check covers all codes.
SeriesAndBrand SeriesAndBrandOf(uint32_t code) {
  static const SeriesAndBrand kTable[] = {
      {"NUVEL", "Kovo"},    {"QYV", "QYV"}, {"QOR", "QOR"},    {"QOR-Gaming", "QOR"},
      {"QYV-Marsk", "QYV"}, {"JW", "Kovo"}, {"Tavor", "Kovo"}, {"Calvyn", "QOR"},
  };
  uint32_t index = code / 10;
  if (index < sizeof(kTable) / sizeof(kTable[0]))
    return kTable[index];
  return {"Unknow", "Unknow"};
}

}  // namespace
}  // namespace panel_hw_info

using namespace panel_hw_info;

KOVO_EXPORT_C void GetProductLine(char* out) {
  uint32_t code = getBIOSInfo();
  Log("[BiosFactsLib] GetProductLine GPL= %d", static_cast<int>(code));
  kvlog::CopyBounded(out, kCallerTextBufferSize, ProductLineText(code));
  Log("[BiosFactsLib] GetProductLine = %s", TextOf(out, kCallerTextBufferSize).c_str());
}

KOVO_EXPORT_C void GetProductSKU(char* out) {
  uint32_t code = getBIOSInfo();
  Log("[BiosFactsLib] GetProductSKU GPS = %d", static_cast<int>(code));
  kvlog::CopyBounded(out, kCallerTextBufferSize, SeriesAndBrandOf(code).series);
  Log("[BiosFactsLib] GetProductSku = %s", TextOf(out, kCallerTextBufferSize).c_str());
}

KOVO_EXPORT_C void GetSubBrand(char* out) {
  uint32_t code = getBIOSInfo();
  Log("[BiosFactsLib] GetSubBrand GSB = %d", static_cast<int>(code));
  kvlog::CopyBounded(out, kCallerTextBufferSize, SeriesAndBrandOf(code).brand);
  Log("[BiosFactsLib] GetSubBrand = %s", TextOf(out, kCallerTextBufferSize).c_str());
}

// Returns 0 when the table cannot be read or no type-40 structure holds a usable year.
KOVO_EXPORT_C uint32_t GetManufactureYear() {
  uint32_t year = getType40Category(kYear);
  Log("[BiosFactsLib] GetManufactureYear = %d", static_cast<int>(year));
  return year;
}

// The log prints the word as signed while the caller gets it unsigned: 0xFFFFFFFF is logged as -1.
// A result of 0 may mean no feature bits or no entry.
KOVO_EXPORT_C uint32_t GetFeatures() {
  uint32_t features = getType40Category(kFeatures);
  Log("[BiosFactsLib] GetFeatures = %d", static_cast<int>(features));
  return features;
}
