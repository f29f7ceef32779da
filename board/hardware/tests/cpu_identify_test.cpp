/*
 * Checks vendor detection, the class lookup and the CPUID wrapper against processors described in
 * JSON. The table test constructs CPUIdentify directly to get a fresh reading per case, while the
 * accessor test goes through the process-wide cache. That cache is filled on first use and never
 * refreshed, so one process can test the accessors for a single processor only.
 */
#include <gtest/gtest.h>

#include "board/CpuIdentify.h"
#include "temp_machine.h"

namespace {

struct CpuCase {
  const char* vendor;
  // The raw EAX value of leaf 1, stepping included; signature is the same value shifted right by
  // four bits.
  uint32_t leaf1Eax;
  bool isIntel;
  int32_t intelClass;
  uint32_t signature;
};

TEST(CpuIdentifyTest, VendorAndIntelClassFromTheDescription) {
  const CpuCase cases[] = {
      {"GenuineIntel", 0x50654, true, 7, 0x5065},  // family 6 model 0x55
      {"GenuineIntel", 0x406F1, true, 5, 0x406F},
      {"GenuineIntel", 0x206D7, true, 0, 0x206D},
      {"GenuineIntel", 0xA0655, true, 9, 0xA065},
      {"GenuineIntel", 0xB0671, true, 10, 0xB067},  // not in the table
      {"AuthenticAMD", 0xA20F12, false, 10, 0},
      {"HygonGenuine", 0x900F22, false, 10, 0},  // any other vendor counts as AMD
  };
  for (const CpuCase& cpu : cases) {
    SCOPED_TRACE(cpu.vendor + std::string(" ") + std::to_string(cpu.leaf1Eax));
    plat::testing::TempMachine machine(nlohmann::json{
        {"cpu", {{"vendor", cpu.vendor}, {"signature", cpu.leaf1Eax}, {"logicalProcessors", 8}}}});
    // Built after the machine, since the constructor reads CPUID at once.
    kvio::CPUIdentifySet::CPUIdentify identify;
    EXPECT_EQ(identify.isIntel != 0, cpu.isIntel);
    EXPECT_EQ(identify.isAmd != 0, !cpu.isIntel);
    EXPECT_EQ(identify.intelClass, cpu.intelClass);
    EXPECT_EQ(identify.signature, cpu.signature);
  }
}

TEST(CpuIdentifyTest, CachedAccessorsOfAClassSevenProcessor) {
  plat::testing::TempMachine machine(
      nlohmann::json{{"cpu", {{"vendor", "GenuineIntel"}, {"signature", 0x50654}}}});
  // These calls fix the cached answers for the rest of the process.
  EXPECT_TRUE(kvio::IsIntel());
  EXPECT_FALSE(kvio::IsAmd());
  EXPECT_TRUE(kvio::IsIntelClass7());
  EXPECT_FALSE(kvio::IsIntelClass5());
  EXPECT_EQ(kvio::CpuSignature(), 0x5065u);
}

TEST(CpuIdentifyTest, CpuidRefusesOnlyANullOutput) {
  plat::testing::TempMachine machine(nlohmann::json{{"cpu", {{"vendor", "AuthenticAMD"}}}});
  EXPECT_FALSE(kvio::Cpuid(0, nullptr));
  kvio::CpuidResult result;
  // Leaf 0xB takes a subleaf, so this goes through the three-argument overload.
  EXPECT_TRUE(kvio::Cpuid(0xB, 1, &result));
}

}  // namespace
