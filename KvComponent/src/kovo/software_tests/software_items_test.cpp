// FAN's software BIOS items against the ACPI service, I/O driver and affinity bridge stand-ins:
// what the processor's registers see (the I/O driver's journal) when items are read and applied.
#include <gtest/gtest.h>

#include "BiosItemManager.h"
#include "SwBiosItems.h"
#include "acpi_service_testing.h"
#include "hardware_test_support.h"
#include "plat/processors.h"

namespace {

using nlohmann::json;

constexpr char kBridgeFolder[] = "drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service/BoardDesk";
constexpr wchar_t kBridgeWindowsFolder[] =
    L"C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\BoardDesk\\";

std::string HexText(int value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", value);
  return text;
}

json RatioLimits(int cores) {
  json limits = json::array();
  for (int core = 0; core < cores; ++core)
    limits.push_back(40 + core % 6);
  return limits;
}

// The BIOS group that holds the core ratio and its core selector, with the core voltage when
// asked.
json RatioItemGroups(bool withVoltage) {
  json items = json::array();
  items.push_back({{"id", kCoreRatioItemId},
                   {"name", "CPU Core Ratio"},
                   {"minimum", 8},
                   {"increment", 1},
                   {"entries", 73}});
  items.push_back({{"id", kCoreSelectorItemId},
                   {"name", "Core Select"},
                   {"minimum", 0},
                   {"increment", 1},
                   {"entries", 256}});  // 255: all cores
  if (withVoltage)
    items.push_back({{"id", kCoreVoltageItemId},
                     {"name", "CPU Vcore"},
                     {"minimum", 0},
                     {"increment", 1},
                     {"entries", 2}});
  json group = {{"group", 3}, {"items", items}};
  return {{"groups", json::array({group})}};
}

// An Intel processor of class 7 (signature 0x5065) with one thread per core.
json IntelMachine(int cores, json mailbox = json::object()) {
  mailbox["ratioLimits"] = RatioLimits(cores);
  if (!mailbox.contains("domainWord"))
    mailbox["domainWord"] = "0x1F4A0024";
  return {{"cpu",
           {{"vendor", "GenuineIntel"},
            {"signature", 0x50654},
            {"cores", cores},
            {"threads", cores},
            {"logicalProcessors", cores}}},
          {"hardware",
           {{"msr",
             {{"0xCE", "0x0000080000000000"},
              {"0x35", cores << 16 | cores},
              {"0x150", 0},
              {"0x1AD", 0},
              {"0x770", 0}}},
            {"mailbox", mailbox}}},
          {"bios", RatioItemGroups(true)}};
}

class SoftwareItemsTest : public ::testing::Test {
 protected:
  explicit SoftwareItemsTest(int cores = 32, json mailbox = json::object())
      : machine_(IntelMachine(cores, std::move(mailbox))) {}
  void SetUp() override {
    // The item cache is process-wide and keeps the first machine's items: each test needs a
    // process of its own, as CTest runs them.
    static bool cacheUsed = false;
    if (cacheUsed)
      GTEST_SKIP() << "run each test in a process of its own (ctest does)";
    cacheUsed = true;
    plat::SetProcessIs32Bit(true);  // FAN is a 32-bit process
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    acpi_testing::RegisterAcpiService();
    hardware_test::InstallKvio2(machine_);
    hardware_test::Place(machine_, AFFINITY_BRIDGE_PATH, kBridgeFolder, "AffinityBridgeX64.exe");
    affinity_ = std::make_unique<SetThreadAffinityMaskEx>(kBridgeWindowsFolder);
    hardware_ = std::make_unique<SwHardware>(driver_, mutex_, *affinity_);
    hardware_->set_lock_timeout_ms(200);
    hardware_->set_mailbox_polls(20);
    items_ = std::make_unique<SoftwareBiosItems>(*hardware_);
    items_->Install();
  }
  void TearDown() override {
    if (items_)
      items_->Uninstall();
    CoUninitialize();
    plat::SetProcessIs32Bit(false);
  }

  BiosItemW* Item(uint32_t id) { return BiosItemManager::GetInstance()->GetItem(id); }
  std::vector<json> MailboxSince(size_t seq) {
    std::vector<json> commands;
    for (const json& entry : hardware_test::KvioJournal(machine_, "mailbox"))
      if (entry["seq"].get<size_t>() > seq)
        commands.push_back(entry);
    return commands;
  }
  size_t LastSeq() {
    auto journal = hardware_test::KvioJournal(machine_);
    return journal.empty() ? 0 : journal.back()["seq"].get<size_t>();
  }

  plat::testing::TempMachine machine_;
  KvioDriverClient driver_{L"C:\\Windows\\System32\\KvIO2.dll"};
  ISABUSMutex mutex_;
  std::unique_ptr<SetThreadAffinityMaskEx> affinity_;
  std::unique_ptr<SwHardware> hardware_;
  std::unique_ptr<SoftwareBiosItems> items_;
};

TEST_F(SoftwareItemsTest, RatioItemIsASoftwareItemWithTheProcessorsRange) {
  auto* ratio = dynamic_cast<SwTurboBoostThreeRatioItem<wchar_t>*>(Item(kCoreRatioItemId));
  ASSERT_NE(ratio, nullptr);
  EXPECT_EQ(ratio->GetEntryCount(), 81 - 8);  // MSR 0xCE bits 47-40: the lowest ratio
  EXPECT_EQ(ratio->IndexToValue(0), 8.0);
  ASSERT_EQ(ratio->ratios().size(), 32u);
  EXPECT_EQ(ratio->ratios()[5], 45);  // read from each core's mailbox
}

TEST_F(SoftwareItemsTest, ApplyingAllCoresWritesEachCoreInOrderThroughTheBridgePastTheSixteenth) {
  BiosItemW* ratio = Item(kCoreRatioItemId);
  BiosItemW* selector = Item(kCoreSelectorItemId);
  ASSERT_NE(ratio, nullptr);
  ASSERT_NE(selector, nullptr);

  // With one core selected only the list changes.
  ASSERT_EQ(selector->SetValue(3, 1), 1);
  size_t before = LastSeq();
  EXPECT_EQ(ratio->SetValue(42 - 8, 2), 1);
  EXPECT_TRUE(MailboxSince(before).empty());

  ASSERT_EQ(selector->SetValue(kAllCores, 1), 1);
  before = LastSeq();
  ASSERT_EQ(ratio->SetValue(0, 2), 1);
  std::vector<json> commands = MailboxSince(before);
  // 0x1C (per-core test), 0x14/0x15, then 0x1D on each core, then 0x10/0x11 on each core.
  ASSERT_EQ(commands.size(), 3u + 32u + 64u);
  EXPECT_EQ(commands[0]["command"], "0x1C");
  EXPECT_EQ(commands[1]["command"], "0x14");
  EXPECT_EQ(commands[2]["command"], "0x15");
  for (int core = 0; core < 32; ++core) {
    const json& limit = commands[3 + core];
    EXPECT_EQ(limit["command"], "0x1D");
    EXPECT_EQ(limit["parameter"], 2 * core);
    EXPECT_EQ(limit["cpu"], core);
    int expected = core == 3 ? 42 : 40 + core % 6;
    EXPECT_EQ(limit["data"], HexText(expected)) << core;
    EXPECT_EQ(commands[35 + 2 * core]["command"], "0x10");
    EXPECT_EQ(commands[36 + 2 * core]["command"], "0x11");
    EXPECT_EQ(commands[36 + 2 * core]["cpu"], core);
  }
  // The highest ratio of the list in every core's domain word.
  EXPECT_EQ(commands[36]["data"], "0x1F4A002D");
  // Cores past the 16th were reached through the bridge, which set the masks from outside.
  std::vector<uint64_t> bridged;
  for (const json& request : hardware_test::Journal(machine_, "hardware/affinity-bridge.jsonl"))
    bridged.push_back(request["mask"].get<uint64_t>());
  for (int core = 16; core < 32; ++core)
    EXPECT_NE(std::find(bridged.begin(), bridged.end(), 1ull << core), bridged.end()) << core;
  EXPECT_EQ(std::find(bridged.begin(), bridged.end(), 1ull << 15), bridged.end());
  EXPECT_EQ(plat::ThreadAffinityMask(GetCurrentThreadId()), 0xFFFFFFFFull);  // reset at the end
}

TEST_F(SoftwareItemsTest, ApplyFailsCleanlyWhileAnotherProcessHoldsTheIsaBusMutex) {
  BiosItemW* ratio = Item(kCoreRatioItemId);
  ASSERT_NE(ratio, nullptr);
  ASSERT_EQ(Item(kCoreSelectorItemId)->SetValue(kAllCores, 1), 1);
  hardware_test::HolderProcess holder("release");
  ASSERT_TRUE(holder.WaitUntilHeld());
  size_t before = LastSeq();
  EXPECT_EQ(ratio->SetValue(0, 2), 0);
  int value = -1;
  EXPECT_FALSE(ratio->GetValue(&value));
  for (const json& entry : hardware_test::KvioJournal(machine_))
    EXPECT_LE(entry["seq"].get<size_t>(), before) << entry.dump();
  holder.Finish();
  EXPECT_EQ(ratio->SetValue(0, 2), 1);
}

TEST_F(SoftwareItemsTest, SelectorRefusesCoresThatDoNotExist) {
  BiosItemW* selector = Item(kCoreSelectorItemId);
  ASSERT_NE(selector, nullptr);
  ASSERT_EQ(selector->SetValue(7, 1), 1);
  EXPECT_EQ(selector->SetValue(32, 1), 0);
  EXPECT_EQ(items_->selectedCore(), 7u);
  int value = -1;
  ASSERT_TRUE(Item(kCoreRatioItemId)->GetValue(&value));
  EXPECT_EQ(value, 41 - 8);  // core 7's limit (40 + 7 % 6) as an index above ratio 8
}

// The BIOS item's range starts at ratio 4, the processor's (MSR 0xCE) at 8: the item's value is an
// index of its own range, on both read paths.
class ShiftedMinimumTest : public SoftwareItemsTest {
 protected:
  void SetUp() override {
    json description = IntelMachine(32);
    description["bios"]["groups"][0]["items"][0]["minimum"] = 4;
    description["bios"]["groups"][0]["items"][0]["entries"] = 77;
    machine_.WriteDescription(description);
    SoftwareItemsTest::SetUp();
  }
};

TEST_F(ShiftedMinimumTest, BothReadPathsGiveTheCoresRatioInTheItemsOwnRange) {
  BiosItemW* ratio = Item(kCoreRatioItemId);
  ASSERT_NE(ratio, nullptr);
  EXPECT_EQ(ratio->IndexToValue(0), 8.0);
  ASSERT_EQ(Item(kCoreSelectorItemId)->SetValue(7, 1), 1);  // core 7 runs at ratio 41
  int value = -1;
  ASSERT_TRUE(ratio->GetValue(&value));
  EXPECT_EQ(ratio->IndexToValue(value), 41.0);
  int dispatched = -1;
  ASSERT_TRUE(items_->GetValue(kCoreRatioItemId, &dispatched));
  EXPECT_EQ(dispatched, value);
}

// A class-5 processor (signature 0x406F) of ten cores whose per-core mailbox does not answer (core
// 0 reads ratio 0), with hardware P-states on: the apply path writes the turbo ratio limits, then
// each core's domain word, then each core's HWP request.
class ClassFiveTest : public SoftwareItemsTest {
 protected:
  void SetUp() override {
    json description = IntelMachine(10);
    description["cpu"]["signature"] = 0x406F1;
    description["hardware"]["mailbox"]["ratioLimits"][0] = 0;
    json& msr = description["hardware"]["msr"];
    msr["0x1AC"] = "0x0000000000000000";
    msr["0x1AE"] = "0x0000000000000000";
    msr["0x1AF"] = "0x0000000000000001";
    msr["0x770"] = 1;
    msr["0x774"] = "0x0000000080002A2A";
    machine_.WriteDescription(description);
    SoftwareItemsTest::SetUp();
  }
};

TEST_F(ClassFiveTest, ApplyWithoutThePerCoreMailboxWritesTurboLimitsDomainWordsAndHwp) {
  BiosItemW* ratio = Item(kCoreRatioItemId);
  ASSERT_NE(ratio, nullptr);
  ASSERT_EQ(Item(kCoreSelectorItemId)->SetValue(kAllCores, 1), 1);
  const size_t before = LastSeq();
  ASSERT_EQ(ratio->SetValue(0, 2), 1);
  std::vector<std::string> writes;
  for (const json& entry : hardware_test::KvioJournal(machine_)) {
    if (entry["seq"].get<size_t>() <= before)
      continue;
    const std::string core = "cpu" + std::to_string(entry["cpu"].get<int>()) + " ";
    if (entry["op"] == "wrmsr" && entry["msr"] == "0x774")
      writes.push_back(core + "0x774=" + entry["value"].get<std::string>());
    else if (entry["op"] == "wrmsr" && entry["msr"] != "0x150")  // package registers
      writes.push_back(entry["msr"].get<std::string>() + "=" + entry["value"].get<std::string>());
    if (entry["op"] == "mailbox" && entry["command"] == "0x11")
      writes.push_back(core + "0x11=" + entry["data"].get<std::string>());
  }
  // The list's highest ratio is core 5's 45 (0x2D): all ten cores at 45 in two registers, bit 63
  // in 0x1AF then 0x1AC (more than eight cores); each core's own ratio in its domain word; every
  // core's HWP request with bits 15-8 set.
  std::vector<std::string> expected = {"0x1AD=0x2D2D2D2D2D2D2D2D", "0x1AE=0x2D2D",
                                       "0x1AF=0x8000000000000001", "0x1AC=0x8000000000000000"};
  const int ratios[] = {0, 41, 42, 43, 44, 45, 40, 41, 42, 43};
  for (int core = 0; core < 10; ++core) {
    char word[16];
    std::snprintf(word, sizeof(word), "0x1F4A00%02X", ratios[core]);
    expected.push_back("cpu" + std::to_string(core) + " 0x11=" + word);
  }
  for (int core = 0; core < 10; ++core)
    expected.push_back("cpu" + std::to_string(core) + " 0x774=0x8000FF2A");
  EXPECT_EQ(writes, expected);
}

// Eight cores (no bridge), per-core mode on, a voltage word with every field set:
// offset -51 (bits 31-21), mode 1 (bit 20), voltage 1229 (bits 19-8), ratio 0x24.
class CompositeItemTest : public SoftwareItemsTest {
 protected:
  CompositeItemTest() : SoftwareItemsTest(8, {{"modeWord", 8}, {"domainWord", "0xF9B4CD24"}}) {}
};

TEST_F(CompositeItemTest, VoltageWordAsSubItemsAndBack) {
  auto* voltage = dynamic_cast<SwBiosCompositedItem*>(Item(kCoreVoltageItemId));
  ASSERT_NE(voltage, nullptr);
  int32_t words[SwBiosCompositedItem::kBufferWords] = {};
  uint32_t size = 100;
  EXPECT_FALSE(voltage->GetItemBuffer(2, words, &size));
  EXPECT_EQ(size, 120u);
  size = sizeof(words);
  ASSERT_TRUE(voltage->GetItemBuffer(2, words, &size));
  const int32_t expected[SwBiosCompositedItem::kBufferWords] = {
      0,          0,    949, 0x08000000, 0,          0xFFFC19, 1, 1999,       1, 1200,
      0x08000000, 1000, 0,   1,          1921,       2,        1, 0x08000000, 0, 0,
      1,          2,    3,   2,          0x08000000, 0,        0, 1,          9, -1};
  for (size_t i = 0; i < SwBiosCompositedItem::kBufferWords; ++i)
    EXPECT_EQ(words[i], expected[i]) << "word " << i;
  EXPECT_FALSE(voltage->GetItemBuffer(0, words, &size));  // cores count from 1
  EXPECT_FALSE(voltage->GetItemBuffer(9, words, &size));

  size_t before = LastSeq();
  int32_t pairs[] = {0, 949, 1, 1200, 2, 1, -1};
  uint32_t pairsSize = sizeof(pairs);
  ASSERT_TRUE(voltage->SetItemBuffer(2, pairs, &pairsSize));
  std::vector<json> commands = MailboxSince(before);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1]["command"], "0x11");
  EXPECT_EQ(commands[1]["data"], "0xF9B4CD24");  // the same word back
  EXPECT_EQ(commands[1]["cpu"], 1);              // core 2 is the second core
  int32_t tooHigh[] = {1, 5000, -1};
  uint32_t tooHighSize = sizeof(tooHigh);
  EXPECT_FALSE(voltage->SetItemBuffer(2, tooHigh, &tooHighSize));  // would spill into bit 20
}

TEST_F(CompositeItemTest, PerCoreSwitchTakesOnlyOneOr255) {
  BiosItemW* voltage = Item(kCoreVoltageItemId);
  ASSERT_NE(voltage, nullptr);
  int value = 0;
  ASSERT_TRUE(voltage->GetValue(&value));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(voltage->SetValue(7, 2), 0);
  EXPECT_EQ(voltage->SetValue(255, 2), 1);
  ASSERT_TRUE(voltage->GetValue(&value));
  EXPECT_EQ(value, 255);
}

// A mailbox whose busy bit never clears: every sequence ends after its bounded polls.
class BusyMailboxTest : public SoftwareItemsTest {
 protected:
  BusyMailboxTest() : SoftwareItemsTest(2, {{"busyReads", "never"}}) {}
};

TEST_F(BusyMailboxTest, ApplyStopsAtTheFirstUnansweredCommand) {
  BiosItemW* ratio = Item(kCoreRatioItemId);
  ASSERT_NE(ratio, nullptr);
  ASSERT_EQ(Item(kCoreSelectorItemId)->SetValue(kAllCores, 1), 1);
  size_t before = LastSeq();
  EXPECT_EQ(ratio->SetValue(0, 2), 0);
  std::vector<json> commands = MailboxSince(before);
  ASSERT_EQ(commands.size(), 2u);  // the per-core test and the first read, nothing written
  EXPECT_EQ(commands[1]["command"], "0x14");
}

// The writes of an apply as one line each: package registers and the mode word (0x15) as
// "what=value", per-core registers, ratio limits (0x1D) and domain words (0x11) prefixed with the
// logical processor that wrote them.
std::vector<std::string> WritesSince(const plat::testing::TempMachine& machine, size_t seq,
                                     bool perCoreMsrs) {
  std::vector<std::string> writes;
  for (const json& entry : hardware_test::KvioJournal(machine)) {
    if (entry["seq"].get<size_t>() <= seq)
      continue;
    const std::string cpu = "cpu" + std::to_string(entry["cpu"].get<int>()) + " ";
    if (entry["op"] == "wrmsr" && entry["msr"] != "0x150")
      writes.push_back((perCoreMsrs ? cpu : "") + entry["msr"].get<std::string>() + "=" +
                       entry["value"].get<std::string>());
    else if (entry["op"] == "mailbox" && (entry["command"] == "0x11" ||
                                          entry["command"] == "0x15" || entry["command"] == "0x1D"))
      writes.push_back((entry["command"] == "0x15" ? "" : cpu) +
                       entry["command"].get<std::string>() + "=" +
                       entry["data"].get<std::string>());
  }
  return writes;
}

// A class-7 processor of eight cores whose mailbox keeps no per-core ratio limits: command 0x1C
// answers 0 for every core, so each core's entry of the ratio list starts at 0. Applying all cores
// then gives every core its own list ratio in its domain word, 0 for a core that was never set,
// after the turbo limit register got the list's highest ratio.
class SilentPerCoreMailboxTest : public SoftwareItemsTest {
 protected:
  SilentPerCoreMailboxTest() : SoftwareItemsTest(8) {}
  void SetUp() override {
    json description = IntelMachine(8);
    description["hardware"]["mailbox"]["ratioLimits"] = json::array();
    machine_.WriteDescription(description);
    SoftwareItemsTest::SetUp();
  }
};

TEST_F(SilentPerCoreMailboxTest, ApplyWritesEachCoresOwnListRatioZeroIncluded) {
  BiosItemW* ratio = Item(kCoreRatioItemId);
  BiosItemW* selector = Item(kCoreSelectorItemId);
  ASSERT_NE(ratio, nullptr);
  ASSERT_NE(selector, nullptr);
  struct Step {
    const char* name;
    int setCore;  // -1: no core set before the apply
    std::vector<std::string> writes;
  };
  auto domainWords = [](int core, const char* ratioByte) {
    std::vector<std::string> words;
    for (int i = 0; i < 8; ++i)
      words.push_back("cpu" + std::to_string(i) + " 0x11=0x1F4A00" +
                      (i == core ? ratioByte : "00"));
    return words;
  };
  std::vector<std::string> untouched = {"0x15=0x8", "0x1AD=0x0"};
  std::vector<std::string> oneCore = {"0x15=0x8", "0x1AD=0x2D2D2D2D2D2D2D2D"};
  for (const std::string& word : domainWords(-1, ""))
    untouched.push_back(word);
  for (const std::string& word : domainWords(3, "2D"))
    oneCore.push_back(word);
  const Step steps[] = {{"no core set", -1, untouched}, {"core 3 set to 45", 3, oneCore}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.setCore >= 0) {
      ASSERT_EQ(selector->SetValue(step.setCore, 1), 1);
      ASSERT_EQ(ratio->SetValue(45 - 8, 2), 1);
    }
    ASSERT_EQ(selector->SetValue(kAllCores, 1), 1);
    const size_t before = LastSeq();
    ASSERT_EQ(ratio->SetValue(0, 2), 1);
    EXPECT_EQ(WritesSince(machine_, before, false), step.writes);
  }
}

// An AMD processor of 16 cores with two threads each behind the chipset's 1:0.2 device. Every core
// runs P-state 0 at 3500 MHz (FID 0x8C, DID 8: steps of 25 MHz) above P-state 2's 2400 MHz, but
// core 3 (logical processor 6) at 3600 MHz.
class AmdRatioItemTest : public SoftwareItemsTest {
 protected:
  void SetUp() override {
    json description = {
        {"cpu",
         {{"vendor", "AuthenticAMD"}, {"cores", 16}, {"threads", 32}, {"logicalProcessors", 32}}},
        {"hardware",
         {{"pci", {{"01:00.2", "22 10 B1 43"}}},
          {"cmos", {{"0x65", 8}, {"0x66", 136}}},
          {"msr",
           {{"0xC0010015", "0x10"},
            {"0xC0010062", "0x0"},
            {"0xC0010064", "0x800000000040088C"},
            {"0xC0010065", "0x8000000000400878"},
            {"0xC0010066", "0x8000000000400860"}}},
          {"cpuMsr", {{"6", {{"0xC0010064", "0x8000000000400890"}}}}}}},
        {"bios", RatioItemGroups(false)}};
    machine_.WriteDescription(description);
    SoftwareItemsTest::SetUp();
  }
};

TEST_F(AmdRatioItemTest, ApplyingAllCoresRewritesThePStatesOfTheCoresWhoseFrequencyChanged) {
  auto* ratio = dynamic_cast<SwAM4Above32TheradsRatioItem<wchar_t>*>(Item(kCoreRatioItemId));
  BiosItemW* selector = Item(kCoreSelectorItemId);
  ASSERT_NE(ratio, nullptr);
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(ratio->GetEntryCount(), 73);
  EXPECT_EQ(ratio->GetDefaultValue(), (3400 - 2400) / 25);  // CMOS: 136 x 200 / 8 MHz

  ASSERT_EQ(selector->SetValue(3, 1), 1);
  int value = -1;
  ASSERT_TRUE(ratio->GetValue(&value));
  EXPECT_EQ(value, (3600 - 2400) / 25);
  // Core 5 to 3400 MHz (index 40): only the list changes.
  ASSERT_EQ(selector->SetValue(5, 1), 1);
  size_t before = LastSeq();
  ASSERT_EQ(ratio->SetValue(40, 2), 1);
  EXPECT_TRUE(WritesSince(machine_, before, true).empty());

  ASSERT_EQ(selector->SetValue(kAllCores, 1), 1);
  before = LastSeq();
  ASSERT_EQ(ratio->SetValue(0, 2), 1);
  // Each core on its first thread switches to P-state 2 and back; core 5 (processor 10) gets FID
  // 3400 x 8 / 200 = 0x88 in P-states 0 and 1, the upper bits kept, and bit 25 of the hardware
  // configuration register. The others, core 3 included, keep their frequency.
  std::vector<std::string> expected;
  for (int core = 0; core < 16; ++core) {
    const std::string cpu = "cpu" + std::to_string(2 * core) + " ";
    expected.push_back(cpu + "0xC0010062=0x2");
    if (core == 5) {
      expected.push_back(cpu + "0xC0010064=0x8000000000400888");
      expected.push_back(cpu + "0xC0010065=0x8000000000400888");
      expected.push_back(cpu + "0xC0010015=0x2000010");
    }
    expected.push_back(cpu + "0xC0010062=0x0");
  }
  EXPECT_EQ(WritesSince(machine_, before, true), expected);
  ASSERT_EQ(selector->SetValue(5, 1), 1);
  ASSERT_TRUE(ratio->GetValue(&value));
  EXPECT_EQ(value, 40);
}

struct ProcessorCase {
  const char* name;
  json cpu;
  json pci;
  bool turboBoostMax3;
  bool am4Above32Threads;
};

TEST(SoftwareItemProcessorTest, WhichProcessorsGetSoftwareRatioItems) {
  const json am4Device = {{"01:00.2", "22 10 B1 43"}};
  const ProcessorCase cases[] = {
      {"Intel 0x5065",
       {{"vendor", "GenuineIntel"}, {"signature", 0x50654}},
       json::object(),
       true,
       false},
      {"Intel 0x406F",
       {{"vendor", "GenuineIntel"}, {"signature", 0x406F1}},
       am4Device,
       true,
       false},
      {"Intel 0x906E",
       {{"vendor", "GenuineIntel"}, {"signature", 0x906EA}},
       json::object(),
       false,
       false},
      {"AMD with the chipset and 32 threads",
       {{"vendor", "AuthenticAMD"}, {"logicalProcessors", 32}, {"cores", 16}, {"threads", 32}},
       am4Device,
       false,
       true},
      {"AMD with the chipset and 16 threads",
       {{"vendor", "AuthenticAMD"}, {"logicalProcessors", 16}},
       am4Device,
       false,
       false},
      {"AMD without the chipset",
       {{"vendor", "AuthenticAMD"}, {"logicalProcessors", 32}},
       json::object(),
       false,
       false},
  };
  // The tests need no affinity: a bridge-less one, made on a small machine.
  plat::testing::TempMachine small(json{{"cpu", {{"logicalProcessors", 8}}}});
  SetThreadAffinityMaskEx affinity(L"C:\\nowhere\\");
  for (const ProcessorCase& processor : cases) {
    SCOPED_TRACE(processor.name);
    plat::testing::TempMachine machine(
        json{{"cpu", processor.cpu}, {"hardware", {{"pci", processor.pci}}}});
    hardware_test::InstallKvio2(machine);
    KvioDriverClient driver(L"C:\\Windows\\System32\\KvIO2.dll");
    ISABUSMutex mutex;
    SwHardware hardware(driver, mutex, affinity);
    EXPECT_EQ(ComputeTurboBoostMax3Cpu(hardware), processor.turboBoostMax3);
    EXPECT_EQ(ComputeAm4Above32Threads(hardware), processor.am4Above32Threads);
  }
}

}  // namespace
