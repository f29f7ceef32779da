// The 64-bit library as the motherboard plug-in reads it: counts, 136-byte records, temperatures
// in tenths, readings that change per poll. (The 32-bit library is tested through the fan
// library's sensor client.)
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_machine.h"
#include "win32.h"

namespace {

using GetData2 = int (*)(int category, void* records);

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

std::u16string NameAt(const std::vector<uint8_t>& bytes, size_t offset) {
  std::u16string name;
  for (size_t i = 0; i < 32; ++i) {
    char16_t unit;
    std::memcpy(&unit, bytes.data() + offset + 2 * i, sizeof(unit));
    if (unit == 0)
      break;
    name.push_back(unit);
  }
  return name;
}

class HardwareMonitorX64Test : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.WriteDescription({{"sensors",
                                {{"clocks", {{{"id", 7}, {"name", "CPU Core"}, {"mhz", 5500}}}},
                                 {"voltages",
                                  {{{"id", 1}, {"name", "CPU Vcore"}, {"volts", 1.248}},
                                   {{"id", 2}, {"name", "-12V"}, {"volts", -12}}}},
                                 {"temperatures",
                                  {{{"id", 1},
                                    {"name", "CPU"},
                                    {"values", {45.3, 47}},
                                    {"highLimit", -5},
                                    {"hidden", 1}}}},
                                 {"fans", {{{"name", "CPU_FAN"}, {"rpm", 1180}}}},
                                 {"waterFlow",
                                  {{{"id", 3},
                                    {"name", "W_FLOW — a name far longer than thirty-one units"},
                                    {"flow", 120}}}}}}});
    // Kept loaded, as its caller keeps it: the library holds what it read for the process's life.
    library_ = LoadLibraryW(plat::ToWindowsPath(ZZHMLIB_X64_PATH).c_str());
    ASSERT_NE(library_, nullptr);
    getData2_ = ProcAs<GetData2>(GetProcAddress(library_, "HM_GetData2"));
    ASSERT_NE(getData2_, nullptr);
  }
  std::vector<uint8_t> Read(int category) {
    int count = getData2_(category, nullptr);
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * 136, 0xCC);
    getData2_(category, bytes.data());
    return bytes;
  }

  plat::testing::TempMachine machine_;
  HMODULE library_ = nullptr;
  GetData2 getData2_ = nullptr;
};

TEST_F(HardwareMonitorX64Test, CountsFollowTheDescription) {
  EXPECT_EQ(getData2_(1, nullptr), 1);
  EXPECT_EQ(getData2_(2, nullptr), 2);
  EXPECT_EQ(getData2_(3, nullptr), 1);
  EXPECT_EQ(getData2_(4, nullptr), 1);  // the entry that is not an object is no sensor
  EXPECT_EQ(getData2_(14, nullptr), 1);
  EXPECT_EQ(getData2_(5, nullptr), 0);
}

TEST_F(HardwareMonitorX64Test, RecordsCarryTheFieldsAtTheirOffsets) {
  std::vector<uint8_t> clocks = Read(1);
  EXPECT_EQ(U32At(clocks, 0), 7u);
  EXPECT_EQ(U32At(clocks, 4), 5500u);
  EXPECT_EQ(U32At(clocks, 32), 1u);  // monitored unless the description says otherwise
  EXPECT_EQ(NameAt(clocks, 36), u"CPU Core");

  std::vector<uint8_t> voltages = Read(2);
  EXPECT_EQ(U32At(voltages, 4), 1248u);  // millivolts
  EXPECT_EQ(U32At(voltages, 136 + 4), static_cast<uint32_t>(-12000));

  std::vector<uint8_t> temperatures = Read(3);
  EXPECT_EQ(U32At(temperatures, 4), 453u);  // tenths of a degree
  EXPECT_EQ(static_cast<int32_t>(U32At(temperatures, 12)), -5);
  EXPECT_EQ(U32At(temperatures, 100), 1u);

  std::vector<uint8_t> flow = Read(14);
  std::u16string name = NameAt(flow, 36);
  EXPECT_EQ(name.size(), 31u);
  EXPECT_EQ(name.substr(0, 7), u"W_FLOW ");
  EXPECT_EQ(flow[36 + 62], 0);
  EXPECT_EQ(flow[36 + 63], 0);
}

TEST_F(HardwareMonitorX64Test, AListOfValuesIsHandedOutOnePerPollAndWrapsAround) {
  EXPECT_EQ(U32At(Read(3), 4), 453u);
  EXPECT_EQ(U32At(Read(3), 4), 470u);
  EXPECT_EQ(U32At(Read(3), 4), 453u);
  // Counting calls are no polls.
  getData2_(3, nullptr);
  EXPECT_EQ(U32At(Read(3), 4), 470u);
}

}  // namespace
