// The item classes on records given directly: parsing, the number conversions of this copy
// (FAN and SmartTuneLib multiply by 0.1, BoardDesk divides by 10 and reads large negative
// mantissas as unsigned), the refusals of items without numbers, and malformed records.
#include <gtest/gtest.h>

#include "BiosInterface.h"
#include "BiosNumberScale.h"
#include "record_bytes.h"
#include "temp_machine.h"

namespace {

using plat::testing::TempMachine;

// Works for the item classes that offer Init(pointer, size). The size is the vector's real length,
// whatever the record's own header claims.
template <typename Item>
bool InitFrom(Item& item, const std::vector<uint8_t>& bytes) {
  return item.Init(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// entryCount is what GetEntryCount() must answer after Init even when the record is refused, so a
// case shows how far the reading got.
struct InitCase {
  const char* name;
  std::vector<uint8_t> record;
  bool accepted;
  int entryCount;
};

TEST(BiosItemInit, RefusesIncompleteRecordsAndKeepsWhatItRead) {
  const uint32_t numberId = 0x03060001;
  const InitCase cases[] = {
      {"two arguments", RecordBytes().Number(numberId).Text("A").Bytes(), false, 0},
      {"three type-specific arguments",
       RecordBytes().Number(numberId).Text("A").Number(0).Number(0).Number(1).Number(1).Bytes(),
       false, 0},
      {"seven arguments, no extras", NumberRecord(numberId, 8, 1, 73), true, 73},
      {"an eighth argument E = 0",
       RecordBytes()
           .Number(numberId)
           .Text("A")
           .Number(0)
           .Number(0)
           .Number(8)
           .Number(1)
           .Number(40)
           .Number(0)
           .Bytes(),
       false, 40},
      {"extras", NumberRecord(0x03860020, 8, 1, 40, {"Auto"}), true, 41},
      {"E larger than the texts that follow",
       RecordBytes()
           .Number(numberId)
           .Text("A")
           .Number(0)
           .Number(0)
           .Number(8)
           .Number(1)
           .Number(40)
           .Number(2)
           .Text("Auto")
           .Bytes(),
       false, 40},
  };
  // A refusal does not wipe the item: the E = 0 record is turned down yet still reports its 40
  // entries, while a record that stops before its entry count reports 0. With the extra text
  // accepted, the count is 40 + 1 = 41.
  for (const InitCase& c : cases) {
    BiosNumberItemW item;
    EXPECT_EQ(InitFrom(item, c.record), c.accepted) << c.name;
    EXPECT_EQ(item.GetEntryCount(), c.entryCount) << c.name;
  }
  BiosNumberItemW refusedExtras;
  // The index picks the E = 0 case, so it has to change when rows are added above it. The minimum
  // 8 was read before the refusal and stays, and no extra strings are counted.
  InitFrom(refusedExtras, cases[3].record);
  EXPECT_EQ(refusedExtras.GetMinimum(), 8u);
  EXPECT_EQ(refusedExtras.GetExtraStringCount(), 0);
}

TEST(BiosItemInit, StringAndBooleanItems) {
  BiosStringItemW none;
  EXPECT_FALSE(InitFrom(
      none, RecordBytes().Number(0x0B080002).Text("S").Number(0).Number(1).Number(0).Bytes()));

  BiosStringItemW one;
  ASSERT_TRUE(InitFrom(
      one,
      RecordBytes().Number(0x0B080002).Text("S").Number(0).Number(0).Number(1).Text("On").Bytes()));
  EXPECT_EQ(one.GetEntryCount(), 1);
  EXPECT_EQ(one.IndexToString(0), L"On");
  EXPECT_EQ(one.GetName(), L"S");

  BiosStringItemW missing;  // N = 2 but only one text follows
  EXPECT_FALSE(InitFrom(
      missing,
      RecordBytes().Number(0x0B080002).Text("S").Number(0).Number(0).Number(2).Text("On").Bytes()));

  BiosBooleanItemW flag;
  ASSERT_TRUE(
      InitFrom(flag, RecordBytes().Number(0x0B070001).Text("B").Number(7).Number(1).Bytes()));
  // A boolean has no list of choices, hence 0 entries. The two numbers after the name are told
  // apart by their values: 7 is the flag and 1 the default.
  EXPECT_EQ(flag.GetEntryCount(), 0);
  EXPECT_EQ(flag.GetDefaultValue(), 1);
  EXPECT_EQ(flag.GetFlag(), 7u);
  EXPECT_EQ(flag.GetId(), 0x0B070001u);

  BiosBooleanItemW noDefault;
  EXPECT_FALSE(
      InitFrom(noDefault, RecordBytes().Number(0x0B070001).Text("B").Number(7).Count(3).Bytes()));
}

// Records whose counts and lengths claim more than the bytes hold are refused within the record.
TEST(BiosItemInit, MalformedRecordsAreReadWithinTheirBytes) {
  std::vector<std::vector<uint8_t>> records = {
      RecordBytes().Number(0x03060001).Raw(1, 60000, "abc").Bytes(),  // text runs past the end
      RecordBytes().Number(0x03060001).Raw(1, 4, "abcd").Number(0).Number(0).Bytes(),  // no NUL
      RecordBytes().Number(0x03060001).Text("A").Number(0).Number(0).Count(200).Bytes(),
      {8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},  // a huge count and nothing after it
      {0xFF, 0xFF, 0, 0, 3, 0, 0, 0, 0, 0},  // a size beyond the bytes given
      {},
  };
  for (const auto& record : records) {
    BiosStringItemW item;
    // For the empty vector the size is 0 and the data pointer may be null, so Init has to refuse
    // before it reads a byte.
    EXPECT_FALSE(item.Init(record.data(), static_cast<uint32_t>(record.size())));
  }
  // An extreme power of ten cannot be followed in 64 bits: the item is malformed.
  BiosNumberItemW huge;
  // The increment, 1 with power -100, causes the refusal. Asking for a value afterwards gives 0.0
  // rather than a leftover number.
  EXPECT_FALSE(InitFrom(huge, NumberRecord(0x03060001, Decimal(1, 0), Decimal(1, -100), 4)));
  EXPECT_EQ(huge.IndexToValue(1), 0.0);
}

struct ConversionCase {
  uint32_t id;
  uint32_t minimum;
  uint32_t increment;
  std::vector<std::wstring> texts;  // of choices 0, 1, 2
  std::vector<double> values;
};

TEST(BiosNumberItem, ChoicesToValuesAndTexts) {
  // The expected numbers follow one rule: the increment is scaled by its own power and added to
  // the minimum's mantissa, and then the minimum's power applies. Decimal(100, -1) with step 5
  // gives (100 + 5) / 10 = 10.5, and step Decimal(25, 1) gives 1 + 250 = 251. The id's
  // second-highest byte then sets the text's scale: 805 under 02 reads 0.805, 16 under 03 reads
  // 1.6.
  const ConversionCase cases[] = {
      {0x03000001, Decimal(100, -1), Decimal(5, 0), {L"10.0", L"10.5", L"11.0"}, {10, 10.5, 11}},
      {0x03010001, Decimal(100, -1), Decimal(5, 0), {L"0.100", L"0.105", L"0.110"}, {}},
      {0x03020001, Decimal(800, 0), Decimal(5, 0), {L"0.800", L"0.805", L"0.810"}, {}},
      {0x030C0001, Decimal(800, 0), Decimal(5, 0), {L"0.800", L"0.805", L"0.810"}, {}},
      {0x03030001, Decimal(15, 0), Decimal(1, 0), {L"1.5", L"1.6", L"1.7"}, {}},
      {0x03060001, Decimal(8, 0), Decimal(1, 0), {L"8", L"9", L"10"}, {8, 9, 10}},
      {0x03060001, Decimal(-2, 0), Decimal(1, 0), {L"-2", L"-1", L"0"}, {-2, -1, 0}},
      {0x03060001, Decimal(1, 0), Decimal(25, 1), {L"1", L"251", L"501"}, {1, 251, 501}},
  };
  for (const ConversionCase& c : cases) {
    BiosNumberItemW item;
    ASSERT_TRUE(InitFrom(item, NumberRecord(c.id, c.minimum, c.increment, 10)));
    for (size_t i = 0; i < c.texts.size(); ++i)
      EXPECT_EQ(item.IndexToString(static_cast<int>(i)), c.texts[i])
          << std::hex << c.id << " " << i;
    // Compared within a few units in the last place, since multiplying by 0.1 and dividing by 10
    // may round differently.
    for (size_t i = 0; i < c.values.size(); ++i)
      EXPECT_DOUBLE_EQ(item.IndexToValue(static_cast<int>(i)), c.values[i]);
  }
}

TEST(BiosNumberItem, ScalingRuleOfThisCopy) {
  // 3 with one negative power: 3 * 0.1 is 0.30000000000000004, 3 / 10 is 0.3.
  BiosNumberItemW tenth;
  ASSERT_TRUE(InitFrom(tenth, NumberRecord(0x03030001, Decimal(3, 0), Decimal(1, 0), 10)));
  double expected = BiosVariant::kScaleByDivision ? 0.3 : 3 * 0.1;
  EXPECT_EQ(tenth.IndexToValue(0), expected);
  // Proves that the input can tell the two scaling rules apart; if both results were equal, the
  // exact check above would pass for either.
  EXPECT_NE(3 * 0.1, 0.3);

  // A mantissa below -10000 (0xFFD8EF is -10001) reads as 16767215 in BoardDesk only;
  // -10000 itself stays negative everywhere.
  BiosNumberItemW large;
  ASSERT_TRUE(InitFrom(large, NumberRecord(0x03060001, 0x00FFD8EF, Decimal(1, 0), 3)));
  EXPECT_EQ(large.IndexToValue(0),
            BiosVariant::kLargeNegativeMantissaIsUnsigned ? 16767215.0 : -10001.0);
  BiosNumberItemW edge;
  ASSERT_TRUE(InitFrom(edge, NumberRecord(0x03060001, 0x00FFD8F0, Decimal(1, 0), 3)));
  EXPECT_EQ(edge.IndexToValue(0), -10000.0);
}

TEST(BiosNumberItem, RationalsAndExtraStrings) {
  TempMachine machine;
  BiosNumberItemW item;
  ASSERT_TRUE(
      InitFrom(item, NumberRecord(0x03860001, Decimal(100, -1), Decimal(5, 0), 3, {"Auto"})));
  // Extra strings come before the numbers: 1 text and 3 numbers make 4 entries, "Auto" takes index
  // 0 and the minimum moves to index 1.
  EXPECT_EQ(item.GetEntryCount(), 4);
  EXPECT_TRUE(item.HasExtraStrings());
  EXPECT_EQ(item.IndexToString(0), L"Auto");
  EXPECT_EQ(item.IndexToString(1), L"10.0");
  int numerator = 0, denominator = 0;
  // Index 2 is step 1 once the extra string is taken off: 100 + 5 = 105 over 10. The fraction is
  // not reduced to 21/2.
  item.IndexToRational(2, &numerator, &denominator);
  EXPECT_EQ(numerator, 105);
  EXPECT_EQ(denominator, 10);
  EXPECT_EQ(machine.ReadFile("ui/messageboxes.log"), "");

  item.IndexToValue(0);
  EXPECT_EQ(machine.ReadFile("ui/messageboxes.log"),
            "IndexToValue Fail\tCan not convert extra string to value\n");
}

TEST(BiosNumberItem, TinyNegativeValuesHaveNoSign) {
  // Rounded to three digits nothing of the value is left, and the minus sign goes with it; -0.25
  // keeps its sign because digits remain.
  EXPECT_EQ(FormatNumberText(-0.0000004, 3), "0.000");
  EXPECT_EQ(FormatNumberText(-0.25, 2), "-0.25");
  EXPECT_EQ(FormatNumberText(0.0, 0), "0");
}

TEST(BiosItemRefusals, ItemsWithoutNumbersSayWhy) {
  TempMachine machine;
  BiosBooleanItemW flag;
  ASSERT_TRUE(
      InitFrom(flag, RecordBytes().Number(0x0B070001).Text("B").Number(0).Number(1).Bytes()));
  EXPECT_EQ(flag.IndexToValue(0), 0.0);
  EXPECT_EQ(flag.IndexToString(0), L"");
  int n = 5, d = 6;
  flag.IndexToRational(0, &n, &d);
  BiosStringItemW choice;
  ASSERT_TRUE(InitFrom(
      choice,
      RecordBytes().Number(0x0B080002).Text("S").Number(0).Number(0).Number(1).Text("On").Bytes()));
  EXPECT_EQ(choice.IndexToValue(0), 0.0);
  // The log is compared whole, so wording and order both count. Ids appear in hex without the
  // leading zero, 0x0B070001 as b070001.
  EXPECT_EQ(machine.ReadFile("ui/messageboxes.log"),
            "BiosItem\tItem[b070001] does not supports IndexToValue\n"
            "BiosItem\tItem[b070001] does not supports IndexToString\n"
            "BiosItem\tItem[b070001] does not supports IndexToRational\n"
            "BiosItem\tItem[b080002] does not supports IndexToValue\n");
}

TEST(BiosCompositedItem, RefusesValueCallsWithoutTheService) {
  BasicBiosCompositedItem<wchar_t> item;
  ASSERT_TRUE(InitFrom(item, NumberRecord(0x030D0012, Decimal(0, 0), Decimal(1, 0), 2)));
  // The 9 is a marker: a refused GetValue must leave the caller's variable alone. The two SetValue
  // forms report refusal differently, one with false and the other with -1.
  int value = 9;
  EXPECT_FALSE(item.SetValue(1));
  EXPECT_EQ(item.SetValue(1, 1), -1);
  EXPECT_FALSE(item.GetValue(&value));
  EXPECT_EQ(value, 9);
}

}  // namespace
