// The product facts of the SMBIOS type-40 entries, from tables written byte by byte.
#include "panel_hw_info_fixture.h"

namespace panel_hw_info_testing {
namespace {

using landing_testing::AdditionalInformation;
using landing_testing::Baseboard;
using landing_testing::EndOfTable;
using landing_testing::Entry;
using landing_testing::HexOf;
using landing_testing::Structure;
using landing_testing::StructureBytes;
using ::testing::HasSubstr;
using json = nlohmann::json;

// Entries refer to these by position, counted from 1: string number 2 is PRODUCT_SKU.
const std::vector<std::string> kNames = {"PRODUCT_LINE", "PRODUCT_SKU", "YEAR", "FEATURES"};

// Builds a type-40 structure with all four facts. The year bytes E8 07 are little-endian, 0x07E8 =
// 2024; the features are the four-byte number 1.
Structure Facts(uint8_t line, uint8_t sku) {
  return AdditionalInformation({{1, {line}}, {2, {sku}}, {3, {0xE8, 0x07}}, {4, {1, 0, 0, 0}}},
                               kNames);
}

json WithTable(const std::string& bytes) {
  return {{"smbios", {{"table", HexOf(bytes)}}}};
}

struct Products {
  std::string line;
  std::string series;
  std::string brand;
};

class ProductFactsTest : public PanelHwInfoTest {
 protected:
  Products Read() {
    return {CallText<GetTextFunction>("GetProductLine").text,
            CallText<GetTextFunction>("GetProductSKU").text,
            CallText<GetTextFunction>("GetSubBrand").text};
  }
  uint32_t Word(const char* name) {
    auto module = Load();
    auto function = module->Get<GetWordFunction>(name);
    EXPECT_NE(nullptr, function);
    // A missing export gives a value that no test expects, so the comparison fails as well.
    return function ? function() : 0xFFFFFFFF;
  }
};

TEST_F(ProductFactsTest, BoardCodeSelectsTheTexts) {
  struct Case {
    const char* what;
    std::vector<Structure> structures;
    Products expected;
  };
  const Case cases[] = {
      {"code 41",
       {Baseboard("KOVOBYN", "B"), Facts(1, 4), EndOfTable()},
       {"Server", "QYV-Marsk", "QYV"}},
      {"code 70", {Facts(0, 7), EndOfTable()}, {"Motherboard", "Calvyn", "QOR"}},
      {"code 36", {Facts(6, 3), EndOfTable()}, {"Mini PC", "QOR-Gaming", "QOR"}},
      {"line 8 is unknown", {Facts(8, 5), EndOfTable()}, {"Unknow", "JW", "Kovo"}},
      {"no type 40", {Baseboard("KOVOBYN", "B"), EndOfTable()}, {"Unknow", "Unknow", "Unknow"}},
      {"a structure without PRODUCT_SKU is skipped",
       {AdditionalInformation({{1, {2}}}, {"PRODUCT_LINE"}), Facts(5, 6), EndOfTable()},
       {"Notebook", "Tavor", "Kovo"}},
      {"only a structure without PRODUCT_SKU",
       {AdditionalInformation({{1, {2}}}, {"PRODUCT_LINE"}), EndOfTable()},
       {"Unknow", "Unknow", "Unknow"}},
      {"a series beyond the table", {Facts(1, 12), EndOfTable()}, {"Server", "Unknow", "Unknow"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Describe(WithTable(StructureBytes(c.structures)));
    Products got = Read();
    EXPECT_EQ(c.expected.line, got.line);
    EXPECT_EQ(c.expected.series, got.series);
    EXPECT_EQ(c.expected.brand, got.brand);
  }
}

TEST_F(ProductFactsTest, YearAndFeatures) {
  Describe(WithTable(StructureBytes({Facts(1, 4), EndOfTable()})));
  // Each Word call loads the module anew, so the LastLog after it holds that call's lines alone.
  EXPECT_EQ(2024u, Word("GetManufactureYear"));
  EXPECT_THAT(LastLog(), HasSubstr("  [BIOSInfo][getType40Category] YEAR = 2024\r\n"));
  EXPECT_EQ(1u, Word("GetFeatures"));
  std::string log = LastLog();
  EXPECT_THAT(log, HasSubstr("  [BIOSInfo][getType40Category] returnWord = 1\r\n"));
  EXPECT_THAT(log, HasSubstr("  [BiosFactsLib] GetFeatures = 1\r\n"));

  Describe(WithTable(StructureBytes({Baseboard("A", "B"), EndOfTable()})));
  EXPECT_EQ(0u, Word("GetManufactureYear"));
  EXPECT_THAT(LastLog(), HasSubstr("  [BIOSInfo][getType40Category] Cannot find type 40\r\n"));
  Describe(json::object());
  EXPECT_EQ(0u, Word("GetFeatures")) << "no table";
}

// Follows one code from the two entries, through 4 * 10 + 1 = 41, to the text.
TEST_F(ProductFactsTest, LogLinesOfTheBoardCode) {
  Describe(WithTable(StructureBytes({Facts(1, 4), EndOfTable()})));
  EXPECT_EQ("Server", CallText<GetTextFunction>("GetProductLine").text);
  std::string log = LastLog();
  EXPECT_THAT(log, HasSubstr("  [BIOSInfo][getBIOSInfo] LINE = 1\r\n"));
  EXPECT_THAT(log, HasSubstr("  [BIOSInfo][getBIOSInfo] SKU = 4\r\n"));
  EXPECT_THAT(log, HasSubstr("  [BIOSInfo][getBIOSInfo] Total = 41\r\n"));
  EXPECT_THAT(log, HasSubstr("  [BiosFactsLib] GetProductLine GPL= 41\r\n"));
  EXPECT_THAT(log, HasSubstr("  [BiosFactsLib] GetProductLine = Server\r\n"));
}

// Firmware lengths that lie: every walk stops inside the table and reads nothing it should not.
TEST_F(ProductFactsTest, BrokenTablesGiveTheUnknownAnswers) {
  // No end-of-table structure follows, so the last bytes of this string are the end of the string
  // set, which noStringEnd cuts off.
  const std::string good = StructureBytes({Facts(1, 4)});
  std::string zeroEntryLength = good;
  // Byte 4 holds the entry count and byte 5 the length of the first entry; with 0 a walk that
  // relies on it would never advance.
  zeroEntryLength[5] = 0;
  std::string entryPastArea = good;
  entryPastArea[5] = 60;
  std::string structurePastEnd = good;
  // Byte 1 is the length of the structure, here 240, more than the whole table.
  structurePastEnd[1] = static_cast<char>(0xF0);
  // Drops the zero that ends "FEATURES" and the one that ends the set.
  std::string noStringEnd = good.substr(0, good.size() - 2);
  // GetFeatures is expected to need all four bytes; two are not widened to a number.
  std::string shortFeatures =
      StructureBytes({AdditionalInformation({{1, {0x34, 0x12}}}, {"FEATURES"}), EndOfTable()});
  // Only strings 1 to 4 exist: 9 lies beyond the set, and 0 means no string in SMBIOS.
  std::string badName = StructureBytes({AdditionalInformation({{9, {1}}, {0, {2}}}, kNames)});

  struct Case {
    const char* what;
    json description;
    uint32_t features;
  };
  const Case cases[] = {
      {"an entry of length 0", WithTable(zeroEntryLength), 0},
      {"an entry past the formatted area", WithTable(entryPastArea), 0},
      {"a structure past the table", WithTable(structurePastEnd), 0},
      {"a string set without its end", WithTable(noStringEnd), 0},
      {"FEATURES with two value bytes", WithTable(shortFeatures), 0},
      {"string numbers beyond the set", WithTable(badName), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Describe(c.description);
    // Both a number and a text export walk each table, and each must fall back to its unknown
    // answer.
    EXPECT_EQ(c.features, Word("GetFeatures"));
    EXPECT_EQ("Unknow", CallText<GetTextFunction>("GetProductSKU").text);
  }
}

}  // namespace
}  // namespace panel_hw_info_testing
