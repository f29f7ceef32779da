// The walkers of the entry table step as the service lays arguments out; the bounded reader
// takes the same steps but never leaves the bytes it was given.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/AcpiEntryTable.h"
#include "board/ArgumentRecord.h"

namespace {

std::vector<uint8_t> Record(std::initializer_list<uint8_t> arguments, uint32_t count) {
  std::vector<uint8_t> record(8);
  for (uint8_t byte : arguments)
    record.push_back(byte);
  uint32_t size = static_cast<uint32_t>(record.size());
  memcpy(record.data(), &size, 4);
  memcpy(record.data() + 4, &count, 4);
  return record;
}

TEST(AcpiWalkers, StepAsTheServiceLaysArgumentsOut) {
  LoadAcpiTable();
  const AcpiEntryTable& table = GetAcpiEntryTable();
  struct Case {
    uint16_t type, length;
    size_t step;
  } cases[] = {{0, 4, 12}, {1, 9, 17}, {1, 1, 12}, {1, 5, 13}};
  for (const Case& c : cases) {
    uint8_t argument[32] = {static_cast<uint8_t>(c.type), 0, static_cast<uint8_t>(c.length), 0};
    EXPECT_EQ(table.AcpiNextArg(argument) - argument, static_cast<ptrdiff_t>(c.step));
    EXPECT_EQ(table.AcpiGetArgType(argument), c.type);
    EXPECT_EQ(table.AcpiGetArgData(argument), argument + 4);
    EXPECT_EQ(ArgumentRecordReader::ArgumentStep(c.length), c.step);
  }
  std::vector<uint8_t> record = Record({}, 7);
  EXPECT_EQ(table.AcpiFirstArg(record.data()), record.data() + 8);
  EXPECT_EQ(table.AcpiGetArgCount(record.data()), 7u);
}

TEST(ArgumentRecordReader, ReadsNumbersAndTexts) {
  std::vector<uint8_t> record =
      Record({0, 0, 4, 0, 0x13, 0, 6, 3, 0, 0, 0, 0, 1, 0, 3, 0, 'a', 'b', 0, 0, 0, 0, 0, 0}, 2);
  ArgumentRecordReader reader;
  ASSERT_TRUE(reader.Open(record.data(), record.size()));
  EXPECT_EQ(reader.DeclaredCount(), 2u);
  uint32_t id;
  const char* text;
  ASSERT_TRUE(reader.NextNumber(&id));
  EXPECT_EQ(id, 0x03060013u);
  ASSERT_TRUE(reader.NextText(&text));
  EXPECT_STREQ(text, "ab");
  EXPECT_FALSE(reader.NextNumber(&id));
}

TEST(ArgumentRecordReader, StaysInsideTheBytesGiven) {
  ArgumentRecordReader reader;
  uint32_t number;
  const char* text;
  EXPECT_FALSE(reader.Open(nullptr, 8));
  uint8_t shortHead[4] = {};
  EXPECT_FALSE(reader.Open(shortHead, sizeof(shortHead)));

  // A length that runs past the record.
  std::vector<uint8_t> tooLong = Record({1, 0, 0xFF, 0xFF, 'a', 0, 0, 0}, 1);
  ASSERT_TRUE(reader.Open(tooLong.data(), tooLong.size()));
  EXPECT_FALSE(reader.NextText(&text));

  // A text without its NUL inside its length.
  std::vector<uint8_t> unterminated = Record({1, 0, 4, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0}, 1);
  ASSERT_TRUE(reader.Open(unterminated.data(), unterminated.size()));
  EXPECT_FALSE(reader.NextText(&text));
  EXPECT_TRUE(reader.NextNumber(&number));  // the cursor stayed

  // The record's own size field bounds the walk even when more bytes were received, and the
  // bytes received bound it when the size field claims more.
  std::vector<uint8_t> record = Record({0, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 1);
  uint32_t smaller = 12;
  memcpy(record.data(), &smaller, 4);
  ASSERT_TRUE(reader.Open(record.data(), record.size()));
  EXPECT_FALSE(reader.NextNumber(&number));
  uint32_t larger = 4000;
  memcpy(record.data(), &larger, 4);
  ASSERT_TRUE(reader.Open(record.data(), 14));
  EXPECT_FALSE(reader.NextNumber(&number));
}

}  // namespace
