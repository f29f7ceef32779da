// The inventory's own sources: the texts built from WMI lists, the local device service's page,
// and the firmware's WMI class on a machine whose description serves its methods.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DevicePage.h"
#include "FactSources.h"
#include "FirmwareWmi.h"
#include "InventoryIni.h"
#include "InventorySettings.h"
#include "MemoryDiskTexts.h"
#include "WmiLists.h"
#include "device_service.h"
#include "kvlog/deliverable_logger.h"
#include "kvlog/logger_settings.h"
#include "temp_machine.h"
#include "win32.h"

// The sources run in this program, so it carries the plug-in's logger, set up on first use inside
// a test's machine rather than when the program starts.
constexpr kvlog::LoggerSettings SourcesLogSettings() {
  // Starts from the plug-in's own settings and changes the setup time alone, so whatever else
  // those settings hold applies to the sources under test as well.
  kvlog::LoggerSettings settings = kvlog::kHwInventoryPluginLogSettings;
  settings.setupTime = kvlog::SetupTime::FirstUse;
  return settings;
}
KVLOG_DELIVERABLE_SETTINGS(SourcesLogSettings());

namespace {

using inventory::TextList;
using nlohmann::json;
using plat::testing::TempMachine;

// Must stay equal to the signature text that FirmwareMachine writes. If the two drift apart, the
// firmware tests get "NULL" where they expect values.
constexpr uint32_t kSignature = 0x4B4F5653;
constexpr double kGiB = 1073741824.0;

TEST(MemoryDiskTextsTest, Formatters) {
  struct Case {
    double bytes;
    bool unit;
    const char* text;
  };
  // Sizes go up in steps of 1024 and are rounded to the nearest whole number: 1536 / 1024 = 1.5
  // gives "2 KB", and 1000204886016 / 2^30 is about 931.5 and gives "932 GB". Without the unit
  // only the number is left, which is the form the JSON texts use.
  for (const Case& c : std::vector<Case>{{1023, true, "1023 bytes"},
                                         {1024, true, "1 KB"},
                                         {1536, true, "2 KB"},
                                         {1048576, true, "1 MB"},
                                         {kGiB, true, "1 GB"},
                                         {16 * kGiB, true, "16 GB"},
                                         {16 * kGiB, false, "16"},
                                         {1000204886016.0, true, "932 GB"}})
    EXPECT_EQ(inventory::FormatByteSize(c.bytes, c.unit), c.text) << c.bytes;
  EXPECT_EQ(inventory::MemoryTypeName(26), "DDR4");
  EXPECT_EQ(inventory::MemoryTypeName(34), "DDR5");
  // A code that has no name comes back as its own digits, so an unknown type is still reported.
  EXPECT_EQ(inventory::MemoryTypeName(22), "22");
  EXPECT_EQ(inventory::MediaTypeName(4), "SSD");
  EXPECT_EQ(inventory::MediaTypeName(7), "7");
}

TEST(MemoryDiskTextsTest, MemoryText) {
  // 17179869184 is 16 * 2^30, hence the size "16" in the expected text.
  const TextList sixteen = {"17179869184", "17179869184"};
  EXPECT_EQ(
      inventory::DramFactText({"3200", "3200"}, sixteen, {"26", "26"}, {"Mak", "Mak"}),
      "'{\"DDR_type\":\"DDR4\",\"Dram_freq\":\"3200\",\"Dram_separate_info\":["
      "{\"manufacturer\":\"Mak\",\"size\":\"16\"},{\"manufacturer\":\"Mak\",\"size\":\"16\"}]}'");
  // Three modules and two makers: no module is listed, the rest is.
  EXPECT_EQ(inventory::DramFactText({"3200"}, {"1", "2", "3"}, {"34", "34", "34"}, {"A", "B"}),
            "'{\"DDR_type\":\"DDR5\",\"Dram_freq\":\"3200\",\"Dram_separate_info\":[]}'");
  // With nothing to report the result is the bare word NULL. The single quotes around the other
  // results are part of the returned text, so callers can tell a value from its absence.
  EXPECT_EQ(inventory::DramFactText({}, {}, {}, {}), "NULL");

  // Whatever a maker holds, the text stays one JSON value with the maker intact.
  const std::string awkward = "Mak\"er\\ \n'x";
  // The maker holds a double quote, a backslash, a newline and an apostrophe, each of which could
  // break either the JSON or the quoted text around it.
  const std::string text = inventory::DramFactText({"3200"}, {"17179869184"}, {"26"}, {awkward});
  // The next line cuts off the outer quotes with size() - 2, which would wrap around on a shorter
  // text, so the test has to stop here.
  ASSERT_GE(text.size(), 2u);
  const json parsed = json::parse(text.substr(1, text.size() - 2));
  // Comparing the parsed value also rules out an apostrophe doubled for SQL: it would parse back
  // as two characters.
  EXPECT_EQ(parsed["Dram_separate_info"][0]["manufacturer"], awkward);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(MemoryDiskTextsTest, DiskTextAndSizeList) {
  // In GB these round to 932, 1863 and 477. In the first call below, disks 0 and 2 have media type
  // 4 and are listed with sizes 0 and 2, so skipping disk 1 must not shift the sizes. Modes are
  // matched by model name instead: "S" occurs at models 0 and 1, which joins "m1" and "m2", while
  // the mode of "X" is dropped.
  const TextList sizes = {"1000204886016", "2000398934016", "512110190592"};
  // The HDD and the disk without a media type are left out; two SSDs of one name get both modes.
  EXPECT_EQ(inventory::DiskFactText({"S", "H", "S", "U"}, {sizes[0], sizes[1], sizes[2]},
                                    {"4", "3", "4", ""}, {"S", "S", "X"}, {"m1", "m2", "m3"}),
            "'[{\"Storage_interface\":\"SSD\",\"Storage_capacity\":\"932\",\"Storage_bandwidth\":"
            "\"m1m2\"},{\"Storage_interface\":\"SSD\",\"Storage_capacity\":\"477\","
            "\"Storage_bandwidth\":\"m1m2\"}]'");
  // Lists of unequal length read only the entries both hold.
  EXPECT_EQ(inventory::DiskFactText({"S", "T"}, {}, {"4"}, {"S", "S"}, {"m1"}),
            "'[{\"Storage_interface\":\"SSD\",\"Storage_capacity\":\"0\",\"Storage_bandwidth\":"
            "\"m1\"}]'");
  EXPECT_EQ(inventory::DiskFactText({"S"}, {sizes[0]}, {"4"}, {}, {}), "NULL") << "no models";
  EXPECT_EQ(inventory::DiskFactText({"H"}, {sizes[1]}, {"3"}, {"H"}, {"m"}), "NULL") << "no SSD";
  EXPECT_EQ(inventory::DiskSizeText({sizes[0], sizes[2]}), "'932 GB,477 GB'");
  // Unlike the fact texts, an empty size list gives an empty quoted text and not NULL.
  EXPECT_EQ(inventory::DiskSizeText({}), "''");
}

TEST(DevicePageTest, ChecksAndReadsThePage) {
  struct Case {
    const char* page;
    bool usable;
    TextList models;
  };
  // The drive member may be one drive, an array of drives or an object whose members are drives,
  // and it may be absent. What makes a page unusable is a missing or non-numeric ssd_count, a
  // model that is not text, an array entry that is not an object, or a page that is not a JSON
  // object.
  const std::vector<Case> cases = {
      {R"({"diskInfoData":{"profiles":{"ssd_count":"1","drive":{"model":"X","transfer_mode":"Y"}}}})",
       true,
       {"X"}},
      {R"({"diskInfoData":{"profiles":{"ssd_count":"2","drive":[{"model":"A"},{"model":"B"}]}}})",
       true,
       {"A", "B"}},
      {R"({"diskInfoData":{"profiles":{"ssd_count":"2","drive":{"a":{"model":"A"},"b":{"model":"B"}}}}})",
       true,
       {"A", "B"}},
      {R"({"diskInfoData":{"profiles":{"ssd_count":"1"}}})", true, {}},
      {R"({"diskInfoData":{"profiles":{"drive":{"model":"X"}}}})", false, {}},
      {R"({"diskInfoData":{"profiles":{"ssd_count":"one","drive":{"model":"X"}}}})", false, {}},
      {R"({"diskInfoData":{"profiles":{"ssd_count":"1","drive":{"model":7}}}})", false, {}},
      {R"({"diskInfoData":{"profiles":{"ssd_count":"2","drive":[{"model":"A"},"B"]}}})",
       false,
       {"A"}},
      {R"({"diskInfoData":{"profiles":)", false, {}},
      {"[1,2]", false, {}},
  };
  // The logger is set up on first use, so the machine has to exist before the first call that may
  // log.
  TempMachine machine;
  for (const Case& c : cases) {
    // Declared anew for each case, so a reason left by a refused page cannot be mistaken for one
    // of the next page.
    std::string reason;
    EXPECT_EQ(inventory::DevicePageUsable(c.page, &reason), c.usable) << c.page;
    EXPECT_EQ(reason.empty(), c.usable) << c.page;
    // The reader keeps what it found before an error; the check is what keeps such a page out.
    TextList models;
    inventory::getInfobyJson(c.page, "model", &models);
    EXPECT_EQ(models, c.models) << c.page;
  }
}

// The page as the run asks for it, from a service on the port that the registry names.
class DevicePageRequestTest : public ::testing::Test {
 protected:
  // The port is taken as text so that malformed values can be stored too. A failed ASSERT leaves
  // only this helper, and the calling test goes on.
  void SetPort(const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\KOVO\\BrisvelDevice", 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The byte count of a REG_SZ value includes the terminating null, hence size() + 1 characters.
    RegSetValueExW(key, L"HTTPPort", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  // The port is known only after Start, so the registry is written between starting and asking.
  // The return value is computed before the local service is destroyed, so the service is still up
  // during the request.
  std::string Serve(deviceservice::ServiceOptions options) {
    deviceservice::DeviceService service(std::move(options));
    service.Start();
    SetPort(std::to_wstring(service.port()));
    return inventory::getDevicePageRequest();
  }

  TempMachine machine_;
};

TEST_F(DevicePageRequestTest, TakesOnlyAWholePageAnsweredWithOk) {
  // This check has to come before any SetPort call, while the test's new machine has no HTTPPort
  // value.
  EXPECT_EQ(inventory::DevicePagePort(), 1042u) << "no value";
  SetPort(L"70000");
  EXPECT_EQ(inventory::DevicePagePort(), 1042u) << "outside the port range";
  SetPort(L"4321x");
  // Leading digits are enough here and the rest is ignored, whereas FirmwareSignature rejects a
  // value such as "12ab" as a whole.
  EXPECT_EQ(inventory::DevicePagePort(), 4321u);

  const std::string page = R"({"diskInfoData":{"profiles":{"ssd_count":"0"}}})";
  EXPECT_EQ(Serve({page, 200}), page);
  EXPECT_EQ(Serve({page, 500}), "");
  // The limit is inclusive: one byte more gives an empty text, while exactly kLargestDevicePage
  // bytes come back whole. The blanks show that the request does not look at the content; that
  // check belongs to DevicePageUsable.
  EXPECT_EQ(Serve({std::string(inventory::kLargestDevicePage + 1, ' '), 200}), "");
  EXPECT_EQ(Serve({std::string(inventory::kLargestDevicePage, ' '), 200}).size(),
            inventory::kLargestDevicePage);

  // A port where nothing listens any more.
  int stopped = 0;
  {
    deviceservice::DeviceService service({page, 200});
    service.Start();
    stopped = service.port();
  }
  SetPort(std::to_wstring(stopped));
  // A refused connection gives the same empty text as a bad status or an oversized page, so a
  // caller cannot tell them apart by the result.
  EXPECT_EQ(inventory::getDevicePageRequest(), "");
}

TEST(InventorySettingsTest, FirmwareSignature) {
  TempMachine machine;
  struct Case {
    const char* value;
    std::optional<uint32_t> signature;
  };
  // The decimal 1263490643 is 0x4B4F5653. 0x1FFFFFFFF needs 33 bits and is refused rather than cut
  // to 32, and -1 is refused rather than wrapped to 0xFFFFFFFF.
  for (const Case& c : std::vector<Case>{{"0x4B4F5653", kSignature},
                                         {"1263490643", kSignature},
                                         {"0x1FFFFFFFF", std::nullopt},
                                         {"-1", std::nullopt},
                                         {"12ab", std::nullopt},
                                         {"", std::nullopt}}) {
    machine.WriteFile("drive_c/settings.ini",
                      std::string("[FirmwareWmi]\r\nSig=") + c.value + "\r\n");
    EXPECT_EQ(inventory::FirmwareSignature(L"C:\\settings.ini"), c.signature) << c.value;
  }
  EXPECT_EQ(inventory::FirmwareSignature(L"C:\\missing.ini"), std::nullopt);
}

// A firmware block as the description writes it.
json Block(const char* func, const char* tag, std::vector<uint32_t> words, int index = 0) {
  json block = {{"func", func}, {"dataSig", tag}, {"words", words}};
  // Index 0 is left out of the description, so such a block carries no dataIndex member at all.
  if (index != 0)
    block["dataIndex"] = index;
  return block;
}

json FirmwareMachine(json blocks, bool instance = true) {
  json description;
  json& wmi = description["wmi"]["ROOT\\WMI"];
  // The array is created even when no instance follows, which describes a class that exists but
  // has nothing to call a method on.
  wmi["KovoBackupWmi"] = json::array();
  if (instance)
    wmi["KovoBackupWmi"].push_back({{"InstanceName", "ACPI\\PNP0C14\\0_0"}, {"Active", true}});
  wmi["$firmware"]["KovoBackupWmi"] = {{"signature", "0x4B4F5653"}, {"blocks", std::move(blocks)}};
  return description;
}

std::vector<uint32_t> Count(uint32_t count) {
  // The count sits in the last of 17 words, at index 16 or byte offset 64. The other words stay 0,
  // so reading a wrong position would show up as 0.
  std::vector<uint32_t> words(17, 0);
  words[16] = count;
  return words;
}

TEST(FirmwareTest, BootStatus) {
  struct Case {
    json blocks;
    const char* text;
  };
  const json secm = Block("0x80000001", "SECM", {3, 0, 0, 0, 1});
  const json ostp = Block("0x80000001", "OSTP", {3, 0, 0, 0, 0});
  // A copy with good data and an error code, so the "NULL" it leads to can come only from the
  // code.
  json refused = ostp;
  refused["errorCode"] = 4;
  // Each field fails on its own. The fifth word selects the name, and a value without one, such as
  // 9, gives "Unknown". The first word decides whether the answer counts: with the other words
  // equal, SECM yields a name for 3 but not for 0, and OSTP for 20 but not for 21. Blocks that
  // answer unusably still give the JSON text with "NULL" in both fields; the bare NULL appears
  // when neither block exists.
  const std::vector<Case> cases = {
      {{secm, ostp}, R"('{"Boots":"Custom","DBIOS_SecureBoot_OtherOS":"Other OS"}')"},
      {{ostp}, R"('{"Boots":"NULL","DBIOS_SecureBoot_OtherOS":"Other OS"}')"},
      {{secm, refused}, R"('{"Boots":"Custom","DBIOS_SecureBoot_OtherOS":"NULL"}')"},
      {{Block("0x80000001", "SECM", {0, 0, 0, 0, 1}),
        Block("0x80000001", "OSTP", {21, 0, 0, 0, 1})},
       R"('{"Boots":"NULL","DBIOS_SecureBoot_OtherOS":"NULL"}')"},
      {{Block("0x80000001", "SECM", {1, 0, 0, 0, 9}),
        Block("0x80000001", "OSTP", {20, 0, 0, 0, 1})},
       R"('{"Boots":"Unknown","DBIOS_SecureBoot_OtherOS":"Windows UEFI mode"}')"},
      {json::array(), "NULL"},
  };
  for (const Case& c : cases) {
    TempMachine machine(FirmwareMachine(c.blocks));
    inventory::FirmwareClient firmware(kSignature);
    EXPECT_EQ(inventory::BootCurrentStatusText(firmware), c.text) << c.blocks.dump();
  }
  // The firmware answers only its own signature, and only with an instance to call on.
  TempMachine machine(FirmwareMachine({secm, ostp}));
  // Flipping the lowest bit shows that a signature one bit off already gets no answer.
  inventory::FirmwareClient other(kSignature ^ 1);
  EXPECT_EQ(inventory::BootCurrentStatusText(other), "NULL");
  TempMachine bare(FirmwareMachine({secm, ostp}, false));
  inventory::FirmwareClient firmware(kSignature);
  // The -1 shows that a failed call, which returns 1, leaves the caller's variable untouched.
  int32_t out = -1;
  EXPECT_EQ(firmware.FirmwareSystemConfig(inventory::kBlockSECM, &out), 1);
  EXPECT_EQ(out, -1);
}

TEST(FirmwareTest, BootStatistic) {
  const json enabled = Block("0x80000025", "BRIR", {0, 0, 0, 0, 1});
  struct Case {
    json blocks;
    const char* lastCount;  // null: none stored yet
    const char* text;
    uint32_t count;
  };
  // Two different failures of the count block: here the call itself fails, which leaves an empty
  // count inside the JSON text, while secondRefused answers with an error code and turns the whole
  // text into NULL.
  json secondFails = Block("0x80000021", "BRIR", {}, 1);
  secondFails["fails"] = true;
  json secondRefused = Block("0x80000021", "BRIR", Count(8), 1);
  secondRefused["errorCode"] = 3;
  // A count above the stored one is reported as the difference, 8 - 5 = 3. An equal or lower count
  // is reported whole, so 5 after 5 gives "5" and not "0". A stored value that is missing or not a
  // number also leaves the full count. The count handed back is the firmware's own figure, not the
  // difference, and is 0 when none was read.
  const std::vector<Case> cases = {
      {{enabled, Block("0x80000021", "BRIR", Count(8), 1)}, "5", "3", 8},
      {{enabled, Block("0x80000021", "BRIR", Count(5), 1)}, "5", "5", 5},
      {{enabled, Block("0x80000021", "BRIR", Count(3), 1)}, "5", "3", 3},
      {{enabled, Block("0x80000021", "BRIR", Count(8), 1)}, nullptr, "8", 8},
      {{enabled, Block("0x80000021", "BRIR", Count(8), 1)}, "many", "8", 8},
      {{Block("0x80000025", "BRIR", {0, 0, 0, 0, 0}), Block("0x80000021", "BRIR", Count(8), 1)},
       "5",
       "NULL",
       0},
      {{enabled, secondFails}, "5", "", 0},
  };
  for (const Case& c : cases) {
    TempMachine machine(FirmwareMachine(c.blocks));
    const std::wstring ini = L"C:\\HWInfo.ini";
    // A null lastCount writes nothing, so the file has no Last_Count to read, as before a first
    // run.
    if (c.lastCount != nullptr)
      inventory::WriteIni(ini, L"BootStatistic", L"Last_Count",
                          std::wstring(c.lastCount, c.lastCount + std::strlen(c.lastCount)));
    inventory::FirmwareClient firmware(kSignature);
    // No case expects 99, so the check below fails if the call leaves the count unset.
    uint32_t count = 99;
    EXPECT_EQ(inventory::BootStatisticText(firmware, ini, &count),
              std::string(R"('{"DualBBFallvane_Count":")") + c.text + "\"}'")
        << c.blocks.dump();
    EXPECT_EQ(count, c.count) << c.blocks.dump();
  }
  for (const json& blocks : {json{enabled, secondRefused}, json::array()}) {
    TempMachine machine(FirmwareMachine(blocks));
    inventory::FirmwareClient firmware(kSignature);
    uint32_t count = 99;
    EXPECT_EQ(inventory::BootStatisticText(firmware, L"C:\\HWInfo.ini", &count), "NULL");
    EXPECT_EQ(count, 0u);
  }
}

// The lists straight from the machine's WMI: in WMI's order, a missing, empty or zero value as "".
TEST(WmiListsTest, ListsOfOneClassKeepTheirOrder) {
  TempMachine machine(json::parse(R"({"wmi": {"ROOT\\CIMV2": {"Win32_PhysicalMemory": [
      {"Tag": "0", "Capacity": 17179869184, "ConfiguredClockSpeed": 3200, "Manufacturer": "A"},
      {"Tag": "1", "Capacity": 0, "ConfiguredClockSpeed": 0, "Manufacturer": ""},
      {"Tag": "2", "Capacity": "8589934592", "Manufacturer": "C"}]}}})"));
  // The third module has no clock speed at all and still takes up a place in the list.
  EXPECT_EQ(inventory::RunWMI(inventory::WmiMember::kMemory, L"ConfiguredClockSpeed"),
            (TextList{"3200", "", ""}));
  EXPECT_EQ(inventory::RunWMI(inventory::WmiMember::kMemory, L"Capacity"),
            (TextList{"17179869184", "0", "8589934592"}))
      << "64-bit values arrive as text, so a capacity of 0 is kept";
  // DramFactText pairs makers and sizes by position. Dropping the empty maker would put "C" at
  // index 1, next to the capacity of another module.
  EXPECT_EQ(inventory::RunWMI(inventory::WmiMember::kMemory, L"Manufacturer"),
            (TextList{"A", "", "C"}));
  // A class the machine does not describe gives an empty list, not a list holding "".
  EXPECT_EQ(inventory::RunWMI(inventory::WmiMember::kStorage, L"Size"), TextList{});
}

}  // namespace
