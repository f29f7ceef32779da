/*
 * Checks the unlock rules without a processor or driver: signatures and register values are passed
 * in as plain numbers, and list files are written to a temporary machine. The register tests cover
 * the choice of test and the edges of each bit mask. The list tests cover number formats, where
 * reading stops, and the files that must give an empty list.
 */
#include <gtest/gtest.h>

#include "UnlockRules.h"
#include "plat/machine.h"
#include "temp_machine.h"

namespace kvio {
namespace {

TEST(UnlockRulesTest, RegisterTestsBySignature) {
  struct Case {
    const char* what;
    uint32_t signature;
    AmdUnlockTest test;
  };
  // 0x00660F51, for example, has extended family 6, extended model 6 and base model 5, which is a
  // listed pair. 0x00670F00 differs in its extended model, 7, and gets no test.
  const Case cases[] = {
      {"family 17h", 0x00800F82, AmdUnlockTest::kFamily17Or19},
      {"family 19h", 0x00A20F12, AmdUnlockTest::kFamily17Or19},
      {"family 15h model 0x65", 0x00660F51, AmdUnlockTest::kFamily15},
      {"family 15h extended model 1", 0x00610F31, AmdUnlockTest::kFamily15},
      {"family 15h model 0x30", 0x00630F01, AmdUnlockTest::kFamily15},
      {"family 15h model 0x38", 0x00630F81, AmdUnlockTest::kFamily15},
      {"family 15h model 0x60", 0x00660F01, AmdUnlockTest::kFamily15},
      {"family 15h model 0x02", 0x00600F20, AmdUnlockTest::kNone},
      {"family 15h model 0x70", 0x00670F00, AmdUnlockTest::kNone},
      {"family 1Ah", 0x00B40F40, AmdUnlockTest::kNone},
      {"family 10h", 0x00100F42, AmdUnlockTest::kNone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.test, AmdUnlockTestFor(c.signature)) << c.what;
}

// Tries each mask from both sides: a value with every bit set except the masked ones, and values
// with a single masked bit set.
TEST(UnlockRulesTest, RegisterMasks) {
  struct Case {
    const char* what;
    bool intel;
    AmdUnlockTest test;
    uint32_t low;
    uint32_t high;
    bool unlocked;
  };
  // 0xFFF1FFFF, 0xFFE07FFF and 0xFF81FFFF are the exact complements of the three masks, so a mask
  // widened by even one bit would change the result.
  const Case cases[] = {
      {"Intel with a ratio-limit bit", true, AmdUnlockTest::kNone, 0x00020000, 0, true},
      {"Intel with bit 19 only", true, AmdUnlockTest::kNone, 0x00080000, 0, true},
      {"Intel without them", true, AmdUnlockTest::kNone, 0xFFF1FFFF, 0xFFFFFFFF, false},
      {"17h/19h all lock bits clear", false, AmdUnlockTest::kFamily17Or19, 0xFFE07FFF, 0xFFFFFFFF,
       true},
      {"17h/19h bit 15 set", false, AmdUnlockTest::kFamily17Or19, 0x00008000, 0, false},
      {"17h/19h bit 20 set", false, AmdUnlockTest::kFamily17Or19, 0x00100000, 0, false},
      {"15h high-word bits clear", false, AmdUnlockTest::kFamily15, 0xFFFFFFFF, 0xFF81FFFF, true},
      {"15h bit 49 set", false, AmdUnlockTest::kFamily15, 0, 0x00020000, false},
      {"15h bit 54 set", false, AmdUnlockTest::kFamily15, 0, 0x00400000, false},
  };
  for (const Case& c : cases) {
    const uint32_t msr[2] = {c.low, c.high};
    EXPECT_EQ(c.unlocked, c.intel ? IntelUnlocked(msr) : AmdUnlocked(c.test, msr)) << c.what;
  }
  // Zero would pass both AMD masks, so the false comes from the missing test and not from the
  // bits.
  const uint32_t zero[2] = {0, 0};
  EXPECT_FALSE(AmdUnlocked(AmdUnlockTest::kNone, zero)) << "other families";
  EXPECT_EQ(0xC0010292u, AmdUnlockRegister(AmdUnlockTest::kFamily17Or19));
  EXPECT_EQ(0xC0010071u, AmdUnlockRegister(AmdUnlockTest::kFamily15));
}

class UnlockListTest : public ::testing::Test {
 protected:
  std::vector<uint32_t> Read(const std::string& content) {
    machine_.WriteFile("drive_c/list.xml", content);
    // The leftover entry shows that the reader clears the list even when it finds nothing.
    std::vector<uint32_t> list{0xDEAD};
    ReadUnlockCpuListFrom(L"C:\\list.xml", list);
    return list;
  }
  plat::testing::TempMachine machine_;
};

// The reader rejects a file without this declaration, so the other contents start with it.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";

TEST_F(UnlockListTest, NumbersInEveryBase) {
  // A leading 0x means hexadecimal and a leading zero octal, so 010 is 8; the empty last element
  // repeats that 8. The root's name does not matter.
  EXPECT_EQ((std::vector<uint32_t>{0x00A20F12, 100, 8, 8}),
            Read(std::string(kDeclaration) +
                 "<any><unclock_cpu><cpu_id>0x00A20F12</cpu_id><cpu_id>100</cpu_id>"
                 "<cpu_id>010</cpu_id><cpu_id/></unclock_cpu></any>"));
}

TEST_F(UnlockListTest, TheListEndsAtTheFirstNodeThatIsNoElement) {
  // An element of another name before the first "cpu_id" is skipped, but the comment node after
  // the second ends the list, so 3 is not read.
  EXPECT_EQ((std::vector<uint32_t>{1, 2}),
            Read(std::string(kDeclaration) +
                 "<root><unclock_cpu><other>x</other><cpu_id>1</cpu_id><cpu_id>2</cpu_id>"
                 "<!-- later --><cpu_id>3</cpu_id></unclock_cpu></root>"));
}

TEST_F(UnlockListTest, InvalidFilesGiveAnEmptyList) {
  // After the missing declaration come an unclosed element, two names that differ from
  // "unclock_cpu" in spelling or case, and a list without any "cpu_id".
  const std::string cases[] = {
      "<root><unclock_cpu><cpu_id>1</cpu_id></unclock_cpu></root>",  // no declaration
      std::string(kDeclaration) + "<root><unclock_cpu><cpu_id>1</cpu_id></root>",
      std::string(kDeclaration) + "<root><unlock_cpu><cpu_id>1</cpu_id></unlock_cpu></root>",
      std::string(kDeclaration) + "<root><UNCLOCK_CPU><cpu_id>1</cpu_id></UNCLOCK_CPU></root>",
      std::string(kDeclaration) + "<root><unclock_cpu><id>1</id></unclock_cpu></root>",
  };
  for (const std::string& content : cases)
    EXPECT_TRUE(Read(content).empty()) << content;
  std::vector<uint32_t> list{1};
  ReadUnlockCpuListFrom(L"C:\\missing.xml", list);
  EXPECT_TRUE(list.empty());
}

// Only requires that the shipped file parses and holds at least one entry, so its contents can
// change freely.
TEST_F(UnlockListTest, TheShippedList) {
  std::vector<uint32_t> list;
  ReadUnlockCpuListFrom(plat::ToWindowsPath(SHIPPED_CPU_LIST), list);
  EXPECT_FALSE(list.empty());
}

}  // namespace
}  // namespace kvio
