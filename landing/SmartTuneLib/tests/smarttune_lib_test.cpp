// SmartTuneLib.dll as BoardDesk uses it: installed beside its unlock list, loaded by full path,
// then initialize, one operation and unInitialize on the request thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "SmartTuneLib.h"
#include "acpi_service_testing.h"
#include "landing_test_support.h"
#include "plat/machine.h"
#include "temp_machine.h"

namespace smarttune {
namespace {

using landing_testing::LoadedModule;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// The flag bit that makes the overclocking, PBO and CPU temperature checks treat an item as not
// offered.
constexpr uint32_t kLocked = 1u << 30;
constexpr char kInstallFolder[] = "drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service/BoardDesk";

// A numeric item for the machine description. In the ids used here the top byte is the group and
// the low bits are the index that the library looks up: 0x0B060025 is group 11, item 37, and
// 0x0B06004F is group 11, item 79.
json Item(uint32_t id, const char* name, uint32_t flag = 0, int value = 0) {
  return {{"id", id},     {"name", name}, {"kind", "number"}, {"flag", flag}, {"value", value},
          {"default", 0}, {"minimum", 0}, {"increment", 1},   {"entries", 4}};
}

// A board of the maker with the tuning items of both processor makers; `vendor` decides which
// processor it carries.
json Board(const std::string& vendor) {
  // The starting point is favourable: the ACPI service answers 1, no item is locked, 0x194 has its
  // tested bits set and 0xC0010292 has its tested bits clear. The cases then change one thing at a
  // time. Item 0x06060F02 is left out because its presence alone turns the Intel overclocking
  // answer to false.
  json description = {
      {"smbios", {{"boardManufacturer", "Kovobyn Computer Inc."}, {"boardProduct", "KV-X"}}},
      {"cpu",
       {{"vendor", vendor},
        {"brand", "Test CPU"},
        {"signature", 0x00A20F12},
        {"cpuid", {{"0x80000001", {0x00A20F12, 0, 0, 0}}}}}},
      {"acpi", {{"checkSupported", 1}}},
      {"hardware", {{"msr", {{"0x194", "0xE0000"}, {"0xC0010292", "0x0"}}}}},
      {"bios",
       {{"groups",
         {{{"group", 3}, {"name", "Frequency"}, {"items", {Item(0x03060013, "CPU Core Ratio")}}},
          {{"group", 4},
           {"name", "Smart Fan"},
           {"items", {{{"id", 0x04070F01}, {"name", "AI Fan"}, {"kind", "bool"}, {"value", 1}}}}},
          {{"group", 6}, {"name", "Fan"}, {"items", {Item(0x06060012, "CPU Temperature")}}},
          {{"group", 11},
           {"name", "Power"},
           {"items",
            {Item(0x0B060025, "AI Overclock", 0, 1), Item(0x0B06004F, "AMD AI Overclock", 0, 2),
             Item(0x0B060050, "PBO Enhancement", 0, 3)}}}}}}}};
  return description;
}

// Removes the item of a group by id, or sets its flag word.
void DropItem(json& description, uint32_t id) {
  for (json& group : description["bios"]["groups"]) {
    // Starting from an explicit array keeps the group's "items" an array even when its last item
    // is dropped. An id that matches nothing leaves the board as it was.
    json kept = json::array();
    for (const json& item : group["items"])
      if (item["id"].get<uint32_t>() != id)
        kept.push_back(item);
    group["items"] = kept;
  }
}
// Replaces the whole flag word, and creates it for an item that was written without one, such as
// the AI fan.
void LockItem(json& description, uint32_t id) {
  for (json& group : description["bios"]["groups"])
    for (json& item : group["items"])
      if (item["id"].get<uint32_t>() == id)
        item["flag"] = kLocked;
}
// Works only on a group that is already there; a number that no group has changes nothing.
void AddItem(json& description, int group, const json& item) {
  for (json& g : description["bios"]["groups"])
    if (g["group"] == group)
      g["items"].push_back(item);
}

// Lays out a simulated machine, loads the library from its install folder and makes requests the
// way the host program does. A test calls Machine, then Load, and only then Supported, Get or Set,
// because the function pointers are null until Load has run.
class SmartTuneLibTest : public ::testing::Test {
 protected:
  // Lays out the machine (with the I/O driver in the system folder when asked) and installs the
  // library; the next Load gets a fresh copy with its own cached answers.
  void Machine(const json& description, bool withDriver = true) {
    // The library was loaded from the old machine's folder, so it is released before that machine.
    library_.reset();
    machine_.reset();  // one machine at a time: a machine restores the setting it found
    machine_ = std::make_unique<plat::testing::TempMachine>(description);
    acpi_testing::RegisterAcpiService();
    std::filesystem::create_directories(machine_->Path(kInstallFolder));
    std::filesystem::copy_file(SMARTTUNE_MODULE, Installed("SmartTuneLib.dll"));
    std::filesystem::copy_file(SMARTTUNE_CPU_LIST, Installed("SpecAMDCPUConfig.xml"));
    // Without KvIO3.dll the loader fails, yet `initialize` is still expected to succeed. On the
    // Intel board only the overclocking answer changes, since it depends on a register read.
    if (withDriver) {
      std::filesystem::create_directories(machine_->Path("drive_c/Windows/System32"));
      std::filesystem::copy_file(KVIO3_MODULE,
                                 machine_->Path("drive_c/Windows/System32/KvIO3.dll"));
    }
  }
  std::string Installed(const std::string& name) const {
    return machine_->Path(std::string(kInstallFolder) + "/" + name);
  }
  // Returns void because the ASSERT macros leave the function with a plain return. That ends Load
  // only, not the test that called it.
  void Load() {
    library_ = std::make_unique<LoadedModule>(Installed("SmartTuneLib.dll"));
    ASSERT_NE(nullptr, library_->handle()) << GetLastError();
    initialize_ = library_->Get<SmartTuneInitializeFunction>("initialize");
    unInitialize_ = library_->Get<SmartTuneInitializeFunction>("unInitialize");
    // This spelling is the exported name, so the lookup depends on it letter for letter.
    support_ = library_->Get<SmartTuneSupportFunction>("isSupoortAIFunction");
    get_ = library_->Get<SmartTuneItemFunction>("getItem");
    set_ = library_->Get<SmartTuneItemFunction>("setItem");
    ASSERT_TRUE(initialize_ && unInitialize_ && support_ && get_ && set_);
  }
  void TearDown() override {
    library_.reset();
    machine_.reset();
  }

  // One request as BoardDesk makes it.
  bool Supported(int32_t type) {
    // EXPECT rather than ASSERT lets the request go on after a failure, so unInitialize is still
    // reached.
    EXPECT_TRUE(initialize_());
    bool answer = support_(type);
    unInitialize_();
    return answer;
  }
  // A refused read leaves `value` as it was, so callers preset it with a number that the item does
  // not hold.
  bool Get(int32_t type, int32_t* value) {
    EXPECT_TRUE(initialize_());
    bool answer = get_(type, value);
    unInitialize_();
    return answer;
  }
  // The export takes its value through a pointer, so the parameter's own copy lends its address.
  bool Set(int32_t type, int32_t value) {
    EXPECT_TRUE(initialize_());
    bool answer = set_(type, &value);
    unInitialize_();
    return answer;
  }
  // Makes a complete request for each type. Types 0 to 4 are the declared ones and 5 lies just
  // past them, so each list has six answers, the last for an unknown type.
  std::vector<bool> AllSupport() {
    std::vector<bool> answers;
    for (int32_t type = 0; type <= 5; ++type)
      answers.push_back(Supported(type));
    return answers;
  }
  std::string Log() const {
    return landing_testing::ReadHostFile(landing_testing::AllLogFolder() + "/" +
                                         landing_testing::LogBaseName() + ".log");
  }

  // Declared before `library_`, so member destruction also releases the library first.
  std::unique_ptr<plat::testing::TempMachine> machine_;
  std::unique_ptr<LoadedModule> library_;
  SmartTuneInitializeFunction initialize_ = nullptr;
  SmartTuneInitializeFunction unInitialize_ = nullptr;
  SmartTuneSupportFunction support_ = nullptr;
  SmartTuneItemFunction get_ = nullptr;
  SmartTuneItemFunction set_ = nullptr;
};

// Types 0 to 5: physical core, AI fan, AI overclocking, CPU temperature, PBO, unknown.
TEST_F(SmartTuneLibTest, SupportAnswersByMachine) {
  struct Case {
    const char* what;
    json description;
    bool withDriver;
    std::vector<bool> answers;
  };
  json intelLocked = Board("GenuineIntel");
  // None of the tested ratio-limit bits is set, so the register test says no. The expected false
  // also needs the unlock list not to admit this processor.
  intelLocked["hardware"]["msr"]["0x194"] = "0x0";
  json intelCoreItem = Board("GenuineIntel");
  // Group 6, index 0xF02: the item that must be absent for Intel overclocking. Type 0 stays false
  // even with it.
  AddItem(intelCoreItem, 6, Item(0x06060F02, "Core Selector"));
  json amdLockedAioc = Board("AuthenticAMD");
  // One change flips two answers: overclocking goes from true to false, and PBO from false to
  // true, because PBO is offered only while item 79 is missing or locked.
  LockItem(amdLockedAioc, 0x0B06004F);
  json amdNoPbo = Board("AuthenticAMD");
  // The answers match the plain AMD row, since PBO is already false while item 79 is usable.
  DropItem(amdNoPbo, 0x0B060050);
  json lockedTemperature = Board("GenuineIntel");
  LockItem(lockedTemperature, 0x06060012);
  json otherMaker = Board("GenuineIntel");
  // The items and the unlocked register are still there, so the maker's name alone turns the
  // answers to false.
  otherMaker["smbios"]["boardManufacturer"] = "Other Boards Ltd.";
  json embeddedMaker = Board("GenuineIntel");
  // Lower case and surrounded by other text, and still expected to count as the maker's board.
  embeddedMaker["smbios"]["boardManufacturer"] = "OEM / kovobyn computer inc. (rev 2)";
  json unsupported = Board("GenuineIntel");
  unsupported["acpi"]["checkSupported"] = 0;
  json noItems = Board("AuthenticAMD");
  // With no groups at all, each item lookup finds nothing, and the processor's unlock state no
  // longer matters.
  noItems["bios"]["groups"] = json::array();

  // The answers stand in type order from 0 to 5. Types 0 and 5 are false in every row.
  const Case cases[] = {
      {"Intel, unlocked", Board("GenuineIntel"), true, {false, true, true, true, false, false}},
      {"Intel, locked", intelLocked, true, {false, true, false, true, false, false}},
      {"Intel, unlocked but the driver is missing",
       Board("GenuineIntel"),
       false,
       {false, true, false, true, false, false}},
      {"Intel with the core selector item",
       intelCoreItem,
       true,
       {false, true, false, true, false, false}},
      {"AMD", Board("AuthenticAMD"), true, {false, true, true, true, false, false}},
      {"AMD with its overclocking item locked",
       amdLockedAioc,
       true,
       {false, true, false, true, true, false}},
      {"AMD without the PBO item", amdNoPbo, true, {false, true, true, true, false, false}},
      {"a locked CPU temperature item",
       lockedTemperature,
       true,
       {false, true, true, false, false, false}},
      {"another maker's board", otherMaker, true, {false, false, false, false, false, false}},
      {"the maker's name inside other text",
       embeddedMaker,
       true,
       {false, true, true, true, false, false}},
      {"the ACPI service does not support the board",
       unsupported,
       true,
       {false, false, false, false, false, false}},
      {"a board without the items", noItems, true, {false, false, false, false, false, false}},
  };
  // Each row needs its own machine and a newly loaded library: the unlock state and the PBO answer
  // are kept in statics, so an earlier row would otherwise decide them for a later one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine(c.description, c.withDriver);
    Load();
    EXPECT_EQ(c.answers, AllSupport());
  }
}

// Runs the demo machine's description through the same checks: AI fan and overclocking are
// offered, CPU temperature and PBO are not. Starting from -1 shows that the fan's value of 1 was
// really written.
TEST_F(SmartTuneLibTest, DemoMachine) {
  std::ifstream in(KOVO_DEMO_MACHINE);
  Machine(json::parse(in));
  Load();
  EXPECT_EQ((std::vector<bool>{false, true, true, false, false, false}), AllSupport());
  int32_t value = -1;
  EXPECT_TRUE(Get(kAiFan, &value));
  EXPECT_EQ(1, value);
}

// Follows each type to the BIOS item behind it by reading, writing 0 and reading again.
// Overclocking is the type whose item depends on the processor: 0x0B060025 on Intel and 0x0B06004F
// on AMD.
TEST_F(SmartTuneLibTest, ItemsOfEachType) {
  struct Case {
    const char* vendor;
    int32_t type;
    uint32_t id;
    int32_t value;
  };
  const Case cases[] = {
      {"GenuineIntel", kAiFan, 0x04070F01, 1},
      {"GenuineIntel", kAiOverclock, 0x0B060025, 1},
      {"AuthenticAMD", kAiOverclock, 0x0B06004F, 2},
      {"AuthenticAMD", kPboEnhancement, 0x0B060050, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + " type " + std::to_string(c.type));
    Machine(Board(c.vendor));
    Load();
    // No item in the table holds -7, so a match can only come from the read.
    int32_t value = -7;
    EXPECT_TRUE(Get(c.type, &value));
    EXPECT_EQ(c.value, value);
    EXPECT_TRUE(Set(c.type, 0));
    // Taken before the second Get, so the journal must hold exactly one read and one write for
    // this machine.
    auto journal = acpi_testing::ReadAcpiJournal();
    auto gets = acpi_testing::JournalOf(journal, "iAcpiGetItem");
    auto sets = acpi_testing::JournalOf(journal, "iAcpiSetItem");
    ASSERT_EQ(1u, gets.size());
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ(c.id, gets[0]["args"][0].get<uint32_t>());
    // The id comes first and the written value second; the third argument is 1 for each type.
    EXPECT_EQ((json{c.id, 0, 1}), sets[0]["args"]);
    value = -7;
    EXPECT_TRUE(Get(c.type, &value));
    EXPECT_EQ(0, value) << "the written value is read back";
  }
}

// CPU temperature has a support answer but no item to read or write, and 5 and -1 are unknown
// types. Get and Set must refuse them, leave the caller's value alone and log no result line.
TEST_F(SmartTuneLibTest, TypesWithoutAnItemTouchNothing) {
  Machine(Board("GenuineIntel"));
  Load();
  for (int32_t type : {int32_t{kCpuTemperature}, 5, -1}) {
    int32_t value = 1234;
    EXPECT_FALSE(Get(type, &value));
    EXPECT_FALSE(Set(type, 1));
    EXPECT_EQ(1234, value);
  }
  // Empty journals show that the library itself refused and the ACPI service was not asked.
  EXPECT_TRUE(acpi_testing::JournalOf(acpi_testing::ReadAcpiJournal(), "iAcpiGetItem").empty());
  EXPECT_TRUE(acpi_testing::JournalOf(acpi_testing::ReadAcpiJournal(), "iAcpiSetItem").empty());
  EXPECT_THAT(Log(), Not(HasSubstr("bResult")));

  // The physical-core item is not on this board: the service refuses and the value stays.
  int32_t value = 55;
  EXPECT_FALSE(Get(kPhysicalCore, &value));
  EXPECT_EQ(55, value);
}

// Makes three requests and looks for their lines anywhere in the log, so the order of the lines is
// not checked.
TEST_F(SmartTuneLibTest, LogLinesInTheAllFolder) {
  Machine(Board("GenuineIntel"));
  Load();
  EXPECT_TRUE(Supported(kAiFan));
  EXPECT_FALSE(Supported(kPhysicalCore));
  // The item holds 1, so the "v = 9" in the expected lines is the value passed in, logged before
  // the read replaces it.
  int32_t value = 9;
  Get(kAiOverclock, &value);
  const std::string log = Log();
  // Each message ends with its own newline, and the log adds a carriage return and newline after
  // it. The item value 184942629 is 0x0B060025 in decimal.
  const char* lines[] = {
      "  [SmartTuneLib] [initialize] enter initializae... .\n\r\n",
      "  [SmartTuneLib] [initialize] After CoInitialize, CoInitialize = 0x0.\n\r\n",
      "  [SmartTuneLib-loHelp] [Initialize] star initial in loHelp.cpp.... \n\r\n",
      "  [SmartTuneLib-loHelp] [Initialize] KVIO_Open(NULL) is true  \n\r\n",
      "  [SmartTuneLib] [initialize] After Initialize.  bIni = true\n\r\n",
      "  [SmartTuneLib] [IsKovoModel] IsKovoModel, bRet = true \n\r\n",
      "  [SmartTuneLib] [isSupportAIFan] isSupportAIFan, bRet = true \n\r\n",
      "  [SmartTuneLib] [isSupoortAIFunction] isSupportAIFan, bResult = true \n\r\n",
      "  [SmartTuneLib] [getItem] get AiOC, v = 9 \n\r\n",
      "  [SmartTuneLib] [getItem] itemValue = 184942629, IsAMD() = false, v = 9 \n\r\n",
      "  [SmartTuneLib] [getItem] GetItem, bResult = true \n\r\n",
  };
  for (const char* line : lines)
    EXPECT_THAT(log, HasSubstr(line));
  EXPECT_THAT(log, Not(HasSubstr("[isSupoortAIFunction] IsAIOnlySupported")))
      << "type 0 gives no result line";
}

// A driver that will not open does not make `initialize` fail; the outcome appears only in the
// log. The loader keeps the library and tries the open again on the next call, so both requests
// must report false.
TEST_F(SmartTuneLibTest, DriverThatDoesNotOpenIsReportedEveryTime) {
  json description = Board("GenuineIntel");
  description["hardware"]["ioDriver"] = false;
  // KvIO3.dll is still installed here, unlike in the support case where the file is missing.
  Machine(description);
  Load();
  EXPECT_TRUE(initialize_());
  unInitialize_();
  EXPECT_TRUE(initialize_());
  unInitialize_();
  const std::string log = Log();
  size_t first = log.find("bIni = false");
  ASSERT_NE(std::string::npos, first);
  // Searching from just past the first match demands a second report.
  EXPECT_NE(std::string::npos, log.find("bIni = false", first + 1));
  EXPECT_THAT(log, Not(HasSubstr("bIni = true")));
}

// A host thread already in the multithreaded model: initialize fails, and unInitialize must
// leave the host's COM as it was.
TEST_F(SmartTuneLibTest, UnInitializeNeverUndoesForeignCom) {
  Machine(Board("GenuineIntel"));
  Load();
  // S_OK means that COM was not yet initialised on this thread, so the test now holds the only
  // reference.
  ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  EXPECT_FALSE(initialize_());
  // The failed `initialize` took no COM reference, so this call must succeed without releasing the
  // one that the test holds.
  EXPECT_TRUE(unInitialize_());
  // S_FALSE means that COM was already initialised, but it still adds a reference. The test then
  // holds two, hence the two CoUninitialize calls.
  EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_MULTITHREADED)) << "still initialised";
  CoUninitialize();
  CoUninitialize();
  // 0x80010106 is RPC_E_CHANGED_MODE: the thread already has a different threading model from the
  // one requested.
  EXPECT_THAT(Log(), HasSubstr("ERROR! ,  CoInitialize = 0x80010106.\n"));

  // Balanced on a thread of its own: after the request the thread has no COM left.
  EXPECT_TRUE(initialize_());
  EXPECT_TRUE(unInitialize_());
  // S_FALSE here would mean that the request had left a reference behind.
  EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  CoUninitialize();
}

}  // namespace
}  // namespace smarttune
