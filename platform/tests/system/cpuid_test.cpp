#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "temp_machine.h"
#include "win32.h"

namespace {

struct Regs {
  uint32_t eax, ebx, ecx, edx;
};

Regs Cpuid(int leaf, int subleaf = 0) {
  int info[4];
  __cpuidex(info, leaf, subleaf);
  return {static_cast<uint32_t>(info[0]), static_cast<uint32_t>(info[1]),
          static_cast<uint32_t>(info[2]), static_cast<uint32_t>(info[3])};
}

std::string Vendor() {
  Regs r = Cpuid(0);
  char text[13] = {};
  std::memcpy(text, &r.ebx, 4);
  std::memcpy(text + 4, &r.edx, 4);
  std::memcpy(text + 8, &r.ecx, 4);
  return text;
}

TEST(CpuidTest, IntelDescriptionGivesItsLeavesAndTopology) {
  plat::testing::TempMachine machine(nlohmann::json{{"cpu",
                                                     {{"vendor", "GenuineIntel"},
                                                      {"signature", 0x50654},
                                                      {"cores", 8},
                                                      {"threads", 16},
                                                      {"logicalProcessors", 16},
                                                      {"brand", "Kovo Test CPU"}}}});
  EXPECT_EQ(Vendor(), "GenuineIntel");
  EXPECT_EQ(Cpuid(1).eax, 0x50654u);
  EXPECT_NE(Cpuid(1).edx & (1u << 28), 0u);
  EXPECT_EQ(Cpuid(0xB, 0).ebx & 0xFF, 2u);   // threads per core
  EXPECT_EQ(Cpuid(0xB, 1).ebx & 0xFF, 16u);  // logical processors per package
  int brand[4];
  __cpuid(brand, static_cast<int>(0x80000002));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(brand), 13), "Kovo Test CPU");
  // The APIC id follows the processor the thread runs on: processor 5 is core 2, thread 1.
  ASSERT_NE(SetThreadAffinityMask(GetCurrentThread(), 1u << 5), 0u);
  EXPECT_EQ(Cpuid(1).ebx >> 24, 5u);
  EXPECT_EQ(Cpuid(0xB, 0).edx, 5u);
}

TEST(CpuidTest, AmdDescriptionAndLeavesGivenOutright) {
  plat::testing::TempMachine machine(
      nlohmann::json{{"cpu",
                      {{"vendor", "AuthenticAMD"},
                       {"signature", 0xA20F12},
                       {"cores", 16},
                       {"threads", 32},
                       {"logicalProcessors", 32},
                       {"cpuid", {{"0x80000008", {0x3030, 0, 0x401F, 0}}}}}}});
  EXPECT_EQ(Vendor(), "AuthenticAMD");
  EXPECT_EQ(Cpuid(0x80000008).ecx & 0xFF, 0x1Fu);
  EXPECT_EQ((Cpuid(static_cast<int>(0x8000001E)).ebx >> 8 & 0xFF) + 1, 2u);
  EXPECT_EQ(Cpuid(0x12345).eax, 0u);  // a leaf the processor lacks
}

}  // namespace
