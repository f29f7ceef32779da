/*
 * Runs the exports of PanelHwInfo.dll against described machines and checks what the caller gets
 * back and what the log file says. Each test writes a JSON description first, then loads the
 * module, calls an export and compares. CallText unloads the module before it returns; tests that
 * hold a module themselves reset it before they call LastLog. The fixed clock of the fixture makes
 * the log file's name predictable.
 */
#include <fstream>

#include "panel_hw_info_fixture.h"

namespace panel_hw_info_testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// Wraps a map from class name to an array of instances in the namespace that the exports' log
// names, ROOT\CIMV2.
json Cimv2(const json& classes) {
  return {{"wmi", {{"ROOT\\CIMV2", classes}}}};
}

json Module(uint64_t capacity, const std::string& maker, int clock) {
  return {{"Capacity", capacity}, {"Manufacturer", maker}, {"ConfiguredClockSpeed", clock}};
}

// The 64-bit type matters: 32 * kGiB is 2^35, beyond 32-bit arithmetic.
constexpr uint64_t kGiB = 1ull << 30;

// One export call and its expected outcome. For an uncounted export CallText leaves the result at
// 0, so those rows carry 0; for a counted one the expected result is the length of the text, 8 for
// "Kingston".
struct TextCase {
  const char* what;
  json classes;
  const char* exportName;
  bool counted;
  std::string text;
  int result;
};

TEST_F(PanelHwInfoTest, TextExportsAgainstDescriptions) {
  const std::string longName(150, 'G');
  // Two names of 60 and a comma make 121 characters, over the limit of 99, so only the first is
  // expected. The third name, "C", would still fit after it (62 characters) but is expected to be
  // dropped as well.
  const std::string sixty(60, 'A');
  // 16 * 32 GB gives the expected "512.0", the same text as a single 512 MB module: the text
  // carries no unit.
  json sixteen = json::array();
  for (int i = 0; i < 16; ++i)
    sixteen.push_back(Module(32 * kGiB, "Micron Technology", 1));
  const TextCase cases[] = {
      {"one processor",
       {{"Win32_Processor", {{{"Name", "Kovo Test CPU 9"}}}}},
       "GetCPUName",
       false,
       "Kovo Test CPU 9",
       0},
      {"two processors are joined",
       {{"Win32_Processor", {{{"Name", "CPU A"}}, {{"Name", "CPU B"}}}}},
       "GetCPUName",
       false,
       "CPU A,CPU B",
       0},
      {"a long GPU name is cut to 99 characters",
       {{"Win32_VideoController", {{{"Name", longName}}}}},
       "GetGPUName",
       false,
       std::string(99, 'G'),
       0},
      {"GPU names that do not fit together keep the first whole",
       {{"Win32_VideoController",
         {{{"Name", sixty}}, {{"Name", std::string(60, 'B')}}, {{"Name", "C"}}}}},
       "GetGPUName",
       false,
       sixty,
       0},
      {"BIOS version by a lower-case property name",
       {{"Win32_BIOS", {{{"Name", "BIOS"}, {"SMBIOSBIOSVersion", "F12"}}}}},
       "GetBIOSVersion",
       false,
       "F12",
       0},
      {"board product",
       {{"Win32_BaseBoard", {{{"Product", "KV-B650M"}}}}},
       "GetModelName",
       false,
       "KV-B650M",
       0},
      {"first maker empty, second named",
       {{"Win32_PhysicalMemory", {Module(8 * kGiB, "", 3200), Module(8 * kGiB, "Kingston", 3200)}}},
       "GetDRAMMfr",
       true,
       "Kingston",
       8},
      {"configured clock as text",
       {{"Win32_PhysicalMemory", {Module(8 * kGiB, "A", 5600), Module(8 * kGiB, "B", 4800)}}},
       "GetDRAMClock",
       true,
       "5600",
       4},
      {"two 8 GB modules",
       {{"Win32_PhysicalMemory", {Module(8 * kGiB, "A", 1), Module(8 * kGiB, "B", 1)}}},
       "GetDRAMCapacity",
       true,
       "16.0",
       4},
      {"512 MB stays in its unit",
       {{"Win32_PhysicalMemory", {Module(512ull << 20, "A", 1)}}},
       "GetDRAMCapacity",
       true,
       "512.0",
       5},
      {"sixteen modules of 32 GB",
       {{"Win32_PhysicalMemory", sixteen}},
       "GetDRAMCapacity",
       true,
       "512.0",
       5},
      {"no memory modules", {{"Win32_PhysicalMemory", json::array()}}, "GetDRAMMfr", true, "", 0},
      {"no instances leave the capacity at 0",
       {{"Win32_PhysicalMemory", json::array()}},
       "GetDRAMCapacity",
       true,
       "0.0",
       3},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    Describe(Cimv2(c.classes));
    TextResult r = c.counted ? CallText<GetCountedTextFunction>(c.exportName)
                             : CallText<GetTextFunction>(c.exportName);
    EXPECT_EQ(c.text, r.text);
    EXPECT_EQ(c.result, r.result);
    EXPECT_TRUE(r.guardIntact);
  }
}

TEST_F(PanelHwInfoTest, TextExportLogLines) {
  Describe(Cimv2({{"Win32_Processor", {{{"Name", "CPU A"}}, {{"Name", "CPU B"}}}}}));
  CallText<GetTextFunction>("GetCPUName");
  std::string log = LastLog();
  EXPECT_THAT(log, HasSubstr("  [GetCPUName] GetCPUName Start\r\n"));
  EXPECT_THAT(log,
              HasSubstr("  Line 125 in GetWMIInfo, Connected to ROOT\\CIMV2 WMI namespace\r\n"));
  EXPECT_THAT(log, HasSubstr("  Line 225 in GetWMIInfo, GetWMIInfo = CPU A,CPU B\r\n"));
  EXPECT_THAT(log, HasSubstr("  GetCPUName = CPU A,CPU B\r\n"));
  EXPECT_THAT(log, HasSubstr("  [GetCPUName] GetCPUName End\r\n"));

  // A null manufacturer is expected to log vtProp = NULL and to leave an empty part in the joined
  // list, ",Kingston"; the export still returns the first maker that has a text.
  Describe(
      Cimv2({{"Win32_PhysicalMemory",
              {{{"Capacity", kGiB}, {"Manufacturer", nullptr}}, Module(kGiB, "Kingston", 1)}}}));
  EXPECT_EQ("Kingston", CallText<GetCountedTextFunction>("GetDRAMMfr").text);
  log = LastLog();
  EXPECT_THAT(log, HasSubstr("  Line 197 in GetWMIInfo, vtProp = NULL\r\n"));
  EXPECT_THAT(log, HasSubstr("  [DramVendorProbe] GetDRAMManufacturer = ,Kingston\r\n"));
}

// Two ways to get no answer, an empty class and a COM failure; in both the caller's buffer must
// keep its former text.
TEST_F(PanelHwInfoTest, WmiFailureLeavesTheBufferAlone) {
  Describe(Cimv2({{"Win32_VideoController", json::array()}}));
  auto module = Load();
  auto gpu = module->Get<GetTextFunction>("GetGPUName");
  ASSERT_NE(nullptr, gpu);
  char buffer[panel_hw_info::kCallerTextBufferSize] = "kept";
  gpu(buffer);
  EXPECT_STREQ("kept", buffer);
  module.reset();
  EXPECT_THAT(LastLog(), HasSubstr("  Line 218 in GetWMIInfo, info = NULL\r\n"));

  // A thread already in the single-threaded model cannot join the multithreaded one.
  ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  module = Load();
  gpu = module->Get<GetTextFunction>("GetGPUName");
  gpu(buffer);
  module.reset();
  // Undoes the test's own CoInitializeEx, after the module is gone, so that later tests on this
  // thread start without it.
  CoUninitialize();
  EXPECT_STREQ("kept", buffer);
  // -2147417850 is 0x80010106, RPC_E_CHANGED_MODE, printed as a signed number.
  EXPECT_THAT(LastLog(), HasSubstr("  Line 48 in GetWMIInfo, Failed to initialize COM library. "
                                   "Error code = -2147417850\r\n"));
}

TEST_F(PanelHwInfoTest, DiskUsageOfEveryDrive) {
  Describe({{"drives",
             {{{"letter", "C"},
               {"type", "fixed"},
               {"totalBytes", 512 * kGiB},
               {"freeBytes", 300 * kGiB}},
              {{"letter", "D"}, {"type", "cdrom"}, {"media", false}},
              {{"letter", "E"}, {"type", "removable"}, {"totalBytes", 0}, {"freeBytes", 0}}}}});
  auto module = Load();
  auto usage = module->Get<GetDiskUsageFunction>("GetDiskUsage");
  ASSERT_NE(nullptr, usage);
  // A null array asks for the count alone: 3 is returned and logged, and no getDiskUsageInfo line
  // may appear.
  EXPECT_EQ(3, usage(nullptr));
  module.reset();
  std::string log = LastLog();
  EXPECT_THAT(log, HasSubstr("  GetDiskUsage = 3\r\n"));
  EXPECT_THAT(log, Not(HasSubstr("getDiskUsageInfo")));

  module = Load();
  usage = module->Get<GetDiskUsageFunction>("GetDiskUsage");
  panel_hw_info::DiskUsageEntry entries[panel_hw_info::kMaxLogicalDrives];
  // Zeroed so that entries[3], past the three drives, shows whether a fourth entry was written.
  std::memset(entries, 0, sizeof(entries));
  ASSERT_EQ(3, usage(entries));
  module.reset();
  EXPECT_EQ(std::u16string(u"C://"), entries[0].name);
  EXPECT_DOUBLE_EQ(512.0, entries[0].totalGB);
  // 512 - 300 = 212 GB are used, and 212 / 512 is 41.40625 %, expected with one decimal as 41.4.
  EXPECT_DOUBLE_EQ(41.4, entries[0].usedPercent);
  EXPECT_EQ(std::u16string(u"D://"), entries[1].name);
  EXPECT_DOUBLE_EQ(0.0, entries[1].totalGB) << "no media";
  EXPECT_DOUBLE_EQ(0.0, entries[1].usedPercent);
  EXPECT_DOUBLE_EQ(0.0, entries[2].usedPercent) << "a size of 0 is no percentage";
  EXPECT_EQ(0, entries[3].name[0]);
  log = LastLog();
  EXPECT_THAT(log, HasSubstr("  C Hard Disk\r\n"));
  EXPECT_THAT(log, HasSubstr("  D CD-ROM\r\n"));
  EXPECT_THAT(log, HasSubstr("  C Diskname = C://\r\n"));
  EXPECT_THAT(log, HasSubstr("  C Percent = 41.4%\r\n"));
  EXPECT_THAT(log, HasSubstr("  C Capacity = 512.0GB\r\n"));
  // Letter, capacity and percentage per drive, with a comma after the last value too.
  EXPECT_THAT(log, HasSubstr("  getDiskUsageInfo = C,512.0,41.4,D,0.0,0.0,E,0.0,0.0,\r\n"));
  EXPECT_THAT(log, HasSubstr("  GetDiskUsage = 3\r\n"));
}

// One drive for each of the 26 letters: the array of kMaxLogicalDrives must take them all, with Z
// at index 25. A drive with nothing free is 100 % used.
TEST_F(PanelHwInfoTest, DiskUsageWithEveryDriveLetter) {
  json drives = json::array();
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    drives.push_back({{"letter", std::string(1, letter)}, {"totalBytes", kGiB}, {"freeBytes", 0}});
  Describe({{"drives", drives}});
  auto module = Load();
  auto usage = module->Get<GetDiskUsageFunction>("GetDiskUsage");
  panel_hw_info::DiskUsageEntry entries[panel_hw_info::kMaxLogicalDrives];
  ASSERT_EQ(26, usage(entries));
  EXPECT_EQ(std::u16string(u"Z://"), entries[25].name);
  EXPECT_DOUBLE_EQ(100.0, entries[25].usedPercent);
}

// Expects total, available and used percentage in that order. 20 of 32 GB used is 62.5 %, expected
// as the whole number 63, unlike the single decimal of the disk figures.
TEST_F(PanelHwInfoTest, MemoryUsage) {
  Describe({{"memory", {{"totalPhysicalBytes", 32 * kGiB}, {"availableBytes", 12 * kGiB}}}});
  auto module = Load();
  auto memory = module->Get<GetMemoryUsageFunction>("GetMemoryUsage");
  ASSERT_NE(nullptr, memory);
  // -1 is no possible answer, so a value the export leaves unwritten fails its check.
  double values[3] = {-1, -1, -1};
  EXPECT_EQ(1, memory(values));
  EXPECT_DOUBLE_EQ(32.0, values[0]);
  EXPECT_DOUBLE_EQ(12.0, values[1]);
  EXPECT_DOUBLE_EQ(63.0, values[2]);
  module.reset();
  std::string log = LastLog();
  EXPECT_THAT(log, HasSubstr("  Memory Usage Percent = 63.0%\r\n"));
  EXPECT_THAT(log, HasSubstr("  Memory Capacity = 32.0GB\r\n"));
  EXPECT_THAT(log, HasSubstr("  GetMemoryUsage = 1\r\n"));

  module = Load();
  memory = module->Get<GetMemoryUsageFunction>("GetMemoryUsage");
  EXPECT_EQ(1, memory(nullptr));
  module.reset();
  EXPECT_THAT(LastLog(), Not(HasSubstr("Memory Capacity")));
}

// The demo machine as the landing page shows it.
TEST_F(PanelHwInfoTest, DemoMachine) {
  std::ifstream in(KOVO_DEMO_MACHINE);
  // json::parse throws on a missing or malformed file, so the test fails here before an export is
  // called.
  json demo = json::parse(in);
  Describe(demo);
  EXPECT_EQ("Intel(R) Core(TM) i7-14700K", CallText<GetTextFunction>("GetCPUName").text);
  // 23 + 1 + 25 = 49 characters, below the limit of 99, so both names are expected.
  EXPECT_EQ("NVIDIA GeForce RTX 4070,Intel(R) UHD Graphics 770",
            CallText<GetTextFunction>("GetGPUName").text);
  EXPECT_EQ("F12", CallText<GetTextFunction>("GetBIOSVersion").text);
  EXPECT_EQ("KV-Z790 STRATA PRO", CallText<GetTextFunction>("GetModelName").text);
  EXPECT_EQ("Kingston", CallText<GetCountedTextFunction>("GetDRAMMfr").text);
  EXPECT_EQ("6000", CallText<GetCountedTextFunction>("GetDRAMClock").text);
  EXPECT_EQ("64.0", CallText<GetCountedTextFunction>("GetDRAMCapacity").text);
  // These three are answered from the SMBIOS table of the description, the ones above from its WMI
  // classes.
  EXPECT_EQ("Motherboard", CallText<GetTextFunction>("GetProductLine").text);
  EXPECT_EQ("NUVEL", CallText<GetTextFunction>("GetProductSKU").text);
  EXPECT_EQ("Kovo", CallText<GetTextFunction>("GetSubBrand").text);
}

}  // namespace
}  // namespace panel_hw_info_testing
