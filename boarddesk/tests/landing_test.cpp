// The landing page's sources through "GetPnelLandingPageInfo" on the demo machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "boarddesk_machine.h"
#include "plat/text.h"

using boarddesk_testing::BoardDeskMachine;
using boarddesk_testing::kPluginFolder;

namespace {

const std::wstring kSdk = std::wstring(kPluginFolder) + L"\\cpuidsdk64.dll";

// Counts the journal entries of one operation. Entries that are no objects are passed over before
// value() could throw on them, and the signed result of count_if is cast so that it compares with
// unsigned literals without a sign mismatch.
size_t Ops(const std::vector<nlohmann::json>& journal, const std::string& op) {
  return static_cast<size_t>(std::count_if(journal.begin(), journal.end(), [&](const auto& entry) {
    return entry.is_object() && entry.value("op", "") == op;
  }));
}

// Unlike the fan tests, these requests go to the plugin in the service session. "service" is
// initialized from "machine" and must stay declared after it.
class LandingTest : public ::testing::Test {
 protected:
  HRESULT Ask(const std::wstring& words, KovoValueSet* reply) {
    return machine.Send(service, L"Cmd=s:GetPnelLandingPageInfo " + words, reply);
  }

  BoardDeskMachine machine;
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
};

}  // namespace

// Two identical requests are sent to one plugin. The first checks how the tree is laid out, the
// second that the SDK is reused, which the journal at the end proves by counting over both.
TEST_F(LandingTest, SdkTreeKeepsDevicesOfOneClassApartAndLoadsTheSdkOnce) {
  // The signer has to be set before the first request, because the handler refuses to load the SDK
  // under a name it does not accept.
  machine.SignAs(kSdk, "CPUID S.A.R.L.U.");
  KovoValueSet reply;
  ASSERT_EQ(Ask(L"dllType=i:1 dataType=s:All dataParam=s:All", &reply), 0);
  const KovoValueSet* all = reply.GetChild("All");
  ASSERT_NE(all, nullptr);
  const KovoValueSet* hdd = all->GetChild("HDD");
  ASSERT_NE(hdd, nullptr);
  // Two drives share the one "HDD" set: their names are joined with " , ", and the sensor count
  // covers both, while LastSingleSensorCount speaks of one device alone.
  EXPECT_EQ(hdd->GetWString("sensorName"), L"Samsung SSD 990 PRO 1TB , ST2000DM008-2UB102");
  EXPECT_EQ(hdd->GetInt("sensorCount"), 2);
  EXPECT_EQ(hdd->GetInt("LastSingleSensorCount"), 1);
  const KovoValueSet* temperature = hdd->GetChild("'Temperature'");
  ASSERT_NE(temperature, nullptr);
  EXPECT_EQ(temperature->GetInt("sensor_num"), 2);
  ASSERT_NE(temperature->GetChild("'Assembly'"), nullptr);
  // Both drives have a sensor called Assembly, and one key would overwrite the other. The second
  // drive's key gets " #1" after the closing quote; its "name" field carries the same number but
  // no quotes.
  const KovoValueSet* second = temperature->GetChild("'Assembly' #1");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetWString("name"), L"Assembly #1");
  // The Celsius field is the reading plus 0.5, the Fahrenheit field comes from the reading itself:
  // 34.0 gives 34.5 and 34.0 * 1.8 + 32 = 93.2. Converting value_C would give 94.1 instead.
  EXPECT_DOUBLE_EQ(second->GetDouble("value_C"), 34.5);
  EXPECT_DOUBLE_EQ(second->GetDouble("value_F"), 34.0 * 1.8 + 32);
  // The list holds the keys of the sibling sets under "0", "1" and so on, quotes and numbers
  // included, so a reader can fetch each sensor in order.
  const KovoValueSet* list = temperature->GetChild("sensor_className");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetWString("0"), L"'Assembly'");
  EXPECT_EQ(list->GetWString("1"), L"'Assembly' #1");
  // The memory device's clock sensors give way to its one clock entry.
  const KovoValueSet* memory = all->GetChild("Memory");
  ASSERT_NE(memory, nullptr);
  const KovoValueSet* clock = memory->GetChild("'ClockSpeed'");
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->GetInt("sensor_num"), 1);
  ASSERT_NE(clock->GetChild("memory #0"), nullptr);
  EXPECT_EQ(clock->GetChild("memory #0")->GetInt("type"), 34);
  ASSERT_NE(all->GetChild("Processor"), nullptr);
  EXPECT_NE(all->GetChild("Processor")->GetChild("'Temperature'")->GetChild("'Package'"), nullptr);

  ASSERT_EQ(Ask(L"dllType=i:1 dataType=s:All dataParam=s:All", &reply), 0);
  EXPECT_NE(reply.GetChild("All")->GetChild("HDD"), nullptr);
  // Only the second request can find the SDK already set up, so this line belongs to it.
  EXPECT_TRUE(
      machine.printed().Has(L"log 4 [BOARDDESK][loadCPUzInfo][Cpuz] cpuz has been initial"));
  const std::vector<nlohmann::json> journal = machine.Journal("cpuidsdk");
  EXPECT_EQ(Ops(journal, "load"), 1u);
  EXPECT_EQ(Ops(journal, "create"), 1u);
  // Asserting one "init" makes sure that the loop below compares the flags exactly once and does
  // not pass by finding nothing.
  ASSERT_EQ(Ops(journal, "init"), 1u);
  for (const auto& entry : journal) {
    if (entry.value("op", "") == "init") {
      // The default of 0 makes an entry without "flags" fail the comparison.
      EXPECT_EQ(entry.value("flags", 0), 0x7FFFFFBF);
    }
  }
  EXPECT_EQ(Ops(journal, "unload"), 0u);
}

// The names are near misses on purpose: a different maker, a missing final dot, and small letters.
// As "CPUID" alone is accepted in the next test, the second name shows that a matching beginning
// is not enough, and the third that letter case counts.
TEST_F(LandingTest, SdkOfAnotherSignerIsNeverLoaded) {
  for (const char* signer : {"Kovobyn Computer Inc.", "CPUID S.A.R.L.U", "cpuid"}) {
    SCOPED_TRACE(signer);
    machine.SignAs(kSdk, signer);
    KovoValueSet reply;
    EXPECT_EQ(Ask(L"dllType=i:1 dataType=s:All dataParam=s:All", &reply), 1);
    EXPECT_TRUE(reply.Empty());
  }
  EXPECT_EQ(Ops(machine.Journal("cpuidsdk"), "load"), 0u);
}

// Sends two requests with different ends: the first stops with nothing to collect and releases the
// SDK, the second has to load it again and keeps it.
TEST_F(LandingTest, WalkThatEndsEarlyUnloadsTheSdk) {
  machine.SignAs(kSdk, "CPUID");
  KovoValueSet reply;
  ASSERT_EQ(Ask(L"dllType=i:1 dataType=s: dataParam=s:All", &reply), 0);
  // An empty dataType is no failure: the status is 0 and "All" exists, but has nothing in it.
  EXPECT_TRUE(reply.GetChild("All")->Empty());
  ASSERT_EQ(Ask(L"dllType=i:1 dataType=s:Processor dataParam=s:Temperature", &reply), 0);
  const KovoValueSet* all = reply.GetChild("All");
  // Only the processor; the unquoted class name matches no sensor class.
  ASSERT_NE(all->GetChild("Processor"), nullptr);
  EXPECT_EQ(all->GetChild("HDD"), nullptr);
  // Sensor classes are keyed with their quotes, as in 'Temperature', so the bare word selects no
  // sensors. The device's own set is still written, with a count of 0.
  EXPECT_EQ(all->GetChild("Processor")->GetInt("sensorCount"), 0);
  const std::vector<nlohmann::json> journal = machine.Journal("cpuidsdk");
  // Two loads against one destroy and one unload: the first request cleaned up after itself, the
  // second left the SDK in memory.
  EXPECT_EQ(Ops(journal, "load"), 2u);
  EXPECT_EQ(Ops(journal, "destroy"), 1u);
  EXPECT_EQ(Ops(journal, "unload"), 1u);
}

// Goes through dllType 2, 3 and 4, then a number on either side of the known ones. The same reply
// object serves all the requests, so each answer has to replace the one before.
TEST_F(LandingTest, PanelHwInfoSourcesAndUnknownTypes) {
  KovoValueSet reply;
  ASSERT_EQ(Ask(L"dllType=i:2", &reply), 0);
  const KovoValueSet* facts = reply.GetChild("All");
  ASSERT_NE(facts, nullptr);
  for (const char* key : {"CPUName", "GPUName", "ModelName", "BIOSVersion", "DRAMCapacity",
                          "DRAMClock", "DRAMMfr", "ProductLine", "ProductSKU", "SubBrand"})
    EXPECT_TRUE(facts->Contains(key)) << key;
  EXPECT_EQ(facts->GetWString("ProductLine"), L"Motherboard");
  EXPECT_EQ(facts->GetWString("BIOSVersion"), L"F12");
  // Each fact under its own key, though the exports are called in another order than the keys.
  EXPECT_EQ(facts->GetWString("DRAMMfr"), L"Kingston");
  EXPECT_EQ(facts->GetWString("DRAMClock"), L"6000");
  EXPECT_EQ(facts->GetWString("DRAMCapacity"), L"64.0");

  ASSERT_EQ(Ask(L"dllType=i:3", &reply), 0);
  EXPECT_TRUE(reply.GetChild("All")->GetBool("MBSupport"));

  ASSERT_EQ(Ask(L"dllType=i:4", &reply), 0);
  const KovoValueSet* usage = reply.GetChild("All");
  ASSERT_NE(usage, nullptr);
  EXPECT_TRUE(usage->Contains("Disc (C:)"));
  EXPECT_TRUE(usage->Contains("Disc (D:)"));
  EXPECT_TRUE(usage->Contains("MemoryUsage"));
  // The tolerance accepts 39.5 to 40.5, so the test does not depend on how the share is rounded.
  EXPECT_NEAR(usage->GetDouble("MemoryUsage"), 40.0, 0.5);

  // One type above the known range and one below it. Neither is an error: the status is 0 and the
  // reply is empty.
  for (const wchar_t* words : {L"dllType=i:5", L"dllType=i:-1"}) {
    // The mark separates this request's lines from those of the earlier requests, which do contain
    // handler lines.
    machine.printed().Add(L"-- unknown type --");
    EXPECT_EQ(Ask(words, &reply), 0);
    EXPECT_TRUE(reply.Empty());
    // No line of the handler follows the frame's own.
    for (const std::wstring& line : machine.printed().After(L"-- unknown type --")) {
      // rfind() with position 0 can match only at the very start of the line, so this is a "does
      // not start with" test: a line starting "log 4" gives 0, any other gives npos.
      EXPECT_NE(line.rfind(L"log 4", 0), 0u) << plat::ToUtf8(line);
      EXPECT_NE(line.rfind(L"log 2", 0), 0u) << plat::ToUtf8(line);
    }
  }
}

// The three types draw on the same library, so one missing signature has to fail them all, with
// nothing left in the reply.
TEST_F(LandingTest, UnsignedPanelHwInfoAnswersFailure) {
  machine.StripSignature(std::wstring(kPluginFolder) + L"\\PanelHwInfo.dll");
  KovoValueSet reply;
  for (const wchar_t* words : {L"dllType=i:2", L"dllType=i:3", L"dllType=i:4"}) {
    EXPECT_EQ(Ask(words, &reply), 1);
    EXPECT_TRUE(reply.Empty());
  }
}

namespace {

// Describes one sensor for the demo SDK. The range defaults to 0 on both sides, for sensors whose
// test looks at the reading alone.
nlohmann::json Sensor(int sensorClass, uint32_t id, const char* name, double value,
                      double minimum = 0, double maximum = 0) {
  return {{"class", sensorClass}, {"id", id},           {"name", name},
          {"value", value},       {"minimum", minimum}, {"maximum", maximum}};
}

// A processor with two temperatures of one name, readings at the edges of what is written, a
// device that gives no name and two memory devices.
void EdgeTree(nlohmann::json& description) {
  // 3e9 is above 2147483647, so a reading passed through a signed 32-bit integer would not come
  // out right. The second "CPU" sensor stands after "Hot spot" but has the lower id, which tells
  // tree order from id order.
  nlohmann::json& sdk = description["cpuidSdk"];
  sdk["memoryClock"] = 3200.0;
  sdk["memoryType"] = 35;
  sdk["devices"] = nlohmann::json::array(
      {{{"class", 4},
        {"name", "Test CPU"},
        {"sensors",
         {Sensor(0x2000, 0x10000001, "CPU", 40.0, 30.0, 80.0),
          Sensor(0x2000, 0x10000003, "Hot spot", 50.0, 4294967296.0, 90.0),
          Sensor(0x2000, 0x10000002, "CPU", 41.0, 31.0, 81.0),
          Sensor(0x3000, 0x10000010, "Huge", 3e9), Sensor(0x3000, 0x10000011, "Stopped", -1.0),
          Sensor(0x3000, 0x10000012, "Half", -0.5), Sensor(0x5000, 0x10000020, "Watts", 3e9),
          Sensor(0xA000, 0x10000030, "Store", 3e9), Sensor(0xE000, 0x10000040, "Busy", 3e9),
          Sensor(0xF000, 0x10000050, "Clock", 3e9)}}},
       {{"class", 0x400}, {"sensors", {Sensor(0x1000, 0x20000001, "Vcore", 1.2, 1.0, 1.4)}}},
       {{"class", 0x800}, {"name", "DIMM A"}},
       {{"class", 0x800}, {"name", "DIMM B"}}});
}

// Asks for the whole edge tree once per test, so the test bodies only inspect the answer. "all"
// points into "reply", which therefore has to live as long as the fixture and must not be filled
// again while "all" is in use.
class SensorTreeTest : public ::testing::Test {
 protected:
  // A failed assertion in SetUp() keeps gtest from running the test body, so the tests may use
  // "all" without checking it for null.
  void SetUp() override {
    machine.SignAs(kSdk, "CPUID");
    ASSERT_EQ(machine.Send(service,
                           L"Cmd=s:GetPnelLandingPageInfo dllType=i:1 dataType=s:All "
                           L"dataParam=s:All",
                           &reply),
              0);
    all = reply.GetChild("All");
    ASSERT_NE(all, nullptr);
  }

  // Returns null when either the device or the sensor class is missing. The class has to be given
  // with its quotes, since they are part of the key.
  const KovoValueSet* Sensors(const char* device, const char* sensorClass) const {
    const KovoValueSet* set = all->GetChild(device);
    return set != nullptr ? set->GetChild(sensorClass) : nullptr;
  }

  BoardDeskMachine machine{EdgeTree};
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  KovoValueSet reply;
  const KovoValueSet* all = nullptr;
};

}  // namespace

TEST_F(SensorTreeTest, SecondSensorOfOneNameOnOneDeviceIsNumberedByItsNamesakes) {
  const KovoValueSet* temperature = Sensors("Processor", "'Temperature'");
  ASSERT_NE(temperature, nullptr);
  ASSERT_NE(temperature->GetChild("'CPU'"), nullptr);
  // Both sensors sit on the first processor, so the device number alone could not separate them.
  // In "#0-1" the last number counts earlier sensors of the same name: "Hot spot" in between does
  // not raise it to 2.
  const KovoValueSet* second = temperature->GetChild("'CPU' #0-1");
  ASSERT_NE(second, nullptr);
  // 41.0 + 0.5 identifies the third sensor of the tree; the first one would read 40.5.
  EXPECT_DOUBLE_EQ(second->GetDouble("value_C"), 41.5);
  const KovoValueSet* list = temperature->GetChild("sensor_className");
  ASSERT_NE(list, nullptr);
  // The order is that of the tree. Sorted by id, the second CPU sensor (0x10000002) would come
  // before the hot spot (0x10000003).
  EXPECT_EQ(list->GetWString("0"), L"'CPU'");
  EXPECT_EQ(list->GetWString("1"), L"'Hot spot'");
  EXPECT_EQ(list->GetWString("2"), L"'CPU' #0-1");
  EXPECT_EQ(temperature->GetInt("sensor_num"), 3);
}

TEST_F(SensorTreeTest, MinimumOfTwoToTheThirtySecondLeavesOutTheRangeFields) {
  const KovoValueSet* temperature = Sensors("Processor", "'Temperature'");
  ASSERT_NE(temperature, nullptr);
  // Its minimum is 4294967296.0, which is 2 to the 32nd. That alone drops all four range fields,
  // although the maximum of 90.0 is an ordinary value; the reading itself is still written.
  const KovoValueSet* hot = temperature->GetChild("'Hot spot'");
  ASSERT_NE(hot, nullptr);
  EXPECT_DOUBLE_EQ(hot->GetDouble("value_C"), 50.5);
  for (const char* key : {"minValue_C", "minValue_F", "MaxValue_C", "MaxValue_F"})
    EXPECT_FALSE(hot->Contains(key)) << key;
  const KovoValueSet* cpu = temperature->GetChild("'CPU'");
  ASSERT_NE(cpu, nullptr);
  // The ordinary sensor shows the same half degree as the reading: 30.0 gives 30.5 in Celsius,
  // while the maximum in Fahrenheit is 80.0 * 1.8 + 32 = 176.
  EXPECT_DOUBLE_EQ(cpu->GetDouble("minValue_C"), 30.5);
  EXPECT_DOUBLE_EQ(cpu->GetDouble("MaxValue_F"), 80.0 * 1.8 + 32);
}

// Readings that round to 0 or more are written, however large; -1 and below are not.
TEST_F(SensorTreeTest, RoundedReadingDecidesWhichSensorsAreWritten) {
  struct Case {
    const char* sensorClass;
    const char* key;
    bool written;
  };
  // -0.5 has to round up to 0 and be written, and -1.0 must stay out. A rounding that takes halves
  // away from zero would turn -0.5 into -1 and lose the "Half" sensor.
  for (const Case& c : {Case{"'Fan'", "'Huge'", true}, Case{"'Fan'", "'Stopped'", false},
                        Case{"'Fan'", "'Half'", true}, Case{"'Power'", "'Watts'", true},
                        Case{"'Capacity'", "'Store'", true}, Case{"'Utilization'", "'Busy'", true},
                        Case{"'ClockSpeed'", "'Clock'", true}}) {
    SCOPED_TRACE(std::string(c.sensorClass) + " " + c.key);
    const KovoValueSet* sensors = Sensors("Processor", c.sensorClass);
    ASSERT_NE(sensors, nullptr);
    const KovoValueSet* sensor = sensors->GetChild(c.key);
    ASSERT_NE(sensor, nullptr);  // unwritten sensors keep their empty set
    EXPECT_EQ(sensor->Contains("value"), c.written);
  }
  // The rounded number only decides whether to write; the field keeps the full reading as a
  // double.
  EXPECT_DOUBLE_EQ(Sensors("Processor", "'Fan'")->GetChild("'Huge'")->GetDouble("value"), 3e9);
}

TEST_F(SensorTreeTest, DeviceWithoutANameAndASecondMemoryDevice) {
  const KovoValueSet* board = all->GetChild("Mainboard");
  ASSERT_NE(board, nullptr);
  // The description gives this device no name. It is the second of the tree, at index 1, and its
  // name is made from that number.
  EXPECT_EQ(board->GetWString("sensorName"), L"Device 1");
  const KovoValueSet* memory = all->GetChild("Memory");
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->GetWString("sensorName"), L"DIMM A , DIMM B");
  const KovoValueSet* clock = memory->GetChild("'ClockSpeed'");
  ASSERT_NE(clock, nullptr);
  // Neither memory device lists a sensor of its own. The two entries are made one per device from
  // the SDK's memoryClock and memoryType, which is why both would show 3200 and type 35.
  EXPECT_EQ(clock->GetInt("sensor_num"), 2);
  const KovoValueSet* second = clock->GetChild("memory #1");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetUInt("id"), 1u);
  EXPECT_EQ(second->GetWString("name"), L"memory #1");
  EXPECT_DOUBLE_EQ(second->GetDouble("value"), 3200.0);
  EXPECT_EQ(second->GetInt("type"), 35);
  const KovoValueSet* list = clock->GetChild("sensor_className");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetWString("0"), L"memory #0");
  EXPECT_EQ(list->GetWString("1"), L"memory #1");
}

namespace {

// The hardware monitor's records at the edges of what is kept: readings above 100000 (and the
// negative ones, whose unsigned form is) are skipped without leaving a gap in the numbering.
void MonitorEdges(nlohmann::json& description) {
  description["services"]["kvComSvc"] = {{"state", "running"}};
  // 100001 is just over the limit and 100000 just on it. The limit applies to the reading only, so
  // SYS_FAN is kept with its highLimit of -5.
  description["sensors"]["fans"] =
      nlohmann::json::array({{{"id", 1}, {"name", "CPU_FAN"}, {"rpm", 1200}},
                             {{"id", 2}, {"name", "Broken"}, {"rpm", 100001}},
                             {{"id", 3}, {"name", "SYS_FAN"}, {"rpm", 900}, {"highLimit", -5}},
                             {{"id", 4}, {"name", "Edge"}, {"rpm", 100000}}});
  // Voltages are compared in thousandths: -0.001 becomes -1, which is 4294967295 as an unsigned
  // 32-bit number and so above 100000.
  description["sensors"]["voltages"] =
      nlohmann::json::array({{{"id", 1}, {"name", "Minus"}, {"volts", -0.001}},
                             {{"id", 2}, {"name", "Vcore"}, {"volts", 1.2}}});
  description["sensors"]["temperatures"] =
      nlohmann::json::array({{{"id", 1}, {"name", "CPU"}, {"value", 45.3}}});
}

}  // namespace

// Two numberings run side by side. The key "valueN" counts the kept records without gaps, while
// the "count" field holds the position among all the records, skipped ones included.
TEST(HardwareMonitorTest, RecordsAboveTheLimitAreSkippedAndTheRestKeepTheirPositions) {
  BoardDeskMachine machine(MonitorEdges);
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  KovoValueSet reply;
  ASSERT_EQ(
      machine.Send(service, L"Cmd=s:GetPnelLandingPageInfo dllType=i:0 dataType=s:All", &reply), 0);
  const KovoValueSet* all = reply.GetChild("All");
  ASSERT_NE(all, nullptr);
  const KovoValueSet* fans = all->GetChild("Fan");
  ASSERT_NE(fans, nullptr);
  EXPECT_EQ(fans->GetInt("realCount"), 3);
  struct Kept {
    const char* key;
    int position;
    const wchar_t* current;
    const wchar_t* highLimit;
  };
  // With "Broken" skipped at position 1, SYS_FAN is value1 but has position 2, and Edge is value2
  // with position 3.
  for (const Kept& k : {Kept{"value0", 0, L"1200", L"0"}, Kept{"value1", 2, L"900", L"-5"},
                        Kept{"value2", 3, L"100000", L"0"}}) {
    SCOPED_TRACE(k.key);
    const KovoValueSet* value = fans->GetChild(k.key);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetInt("count"), k.position);
    // The total includes the skipped record, so it is 4 where realCount is 3.
    EXPECT_EQ(value->GetInt("totalCount"), 4);
    EXPECT_EQ(value->GetWString("current"), k.current);
    EXPECT_EQ(value->GetWString("hightLimit"), k.highLimit);
    EXPECT_EQ(value->GetInt("valueAvailable"), 1);
  }
  EXPECT_EQ(fans->GetChild("value3"), nullptr);
  const KovoValueSet* voltages = all->GetChild("Voltage");
  ASSERT_NE(voltages, nullptr);
  EXPECT_EQ(voltages->GetInt("realCount"), 1);
  EXPECT_EQ(voltages->GetChild("value0")->GetWString("name"), L"Vcore");
  // "Minus" held position 0 and was skipped, so Vcore takes the first key but keeps position 1.
  EXPECT_EQ(voltages->GetChild("value0")->GetInt("count"), 1);
  // The key is spelled "Temperatue" in the answer, and a lookup under the usual spelling would not
  // find it.
  const KovoValueSet* temperature = all->GetChild("Temperatue")->GetChild("value0");
  ASSERT_NE(temperature, nullptr);
  EXPECT_EQ(temperature->GetWString("current"), L"45");
  EXPECT_EQ(temperature->GetInt("valueAvailable"), 1);
  EXPECT_TRUE(machine.printed().Has(
      L"log 4 [BOARDDESK][Vmnt] continue, > 100000,  DataName=Broken, Current = 100001"));

  // The first pass over every category is told in detail, later ones quietly.
  machine.printed().Add(L"-- second pass --");
  // This has to be the second request to the same plugin; on a new machine it would be a first
  // pass again and would print the details.
  ASSERT_EQ(
      machine.Send(service, L"Cmd=s:GetPnelLandingPageInfo dllType=i:0 dataType=s:All", &reply), 0);
  for (const std::wstring& line : machine.printed().After(L"-- second pass --"))
    EXPECT_EQ(line.find(L"[BOARDDESK][Vmnt]"), std::wstring::npos) << plat::ToUtf8(line);
}

// A library that fails to load is tried again by the next request, and once loaded it stays.
TEST(HardwareMonitorTest, LibraryThatFailsToLoadIsTriedAgainByTheNextRequest) {
  BoardDeskMachine machine([](nlohmann::json& description) {
    description["services"]["kvComSvc"] = {{"state", "running"}};
  });
  const std::wstring library = std::wstring(kPluginFolder) + L"\\zzHMLib_x64.dll";
  const std::string installed = machine.HostPath(library);
  const std::string kept = machine.root() + "/zzHMLib_x64.dll.kept";
  // The real library is put aside before it is replaced, because the second half of the test needs
  // it back.
  std::filesystem::copy_file(installed, kept);
  // Signed by the maker, so the landing page's check passes, but no library.
  std::filesystem::remove(installed);
  std::ofstream(installed) << "not a library\n";
  // Signing follows the writing. The temporary stream closes the file at the end of its own
  // statement, so the text is complete by then.
  machine.SignAs(library, "Kovobyn COMPUTER INC.");
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);

  KovoValueSet reply;
  ASSERT_EQ(
      machine.Send(service, L"Cmd=s:GetPnelLandingPageInfo dllType=i:0 dataType=s:All", &reply), 0);
  ASSERT_NE(reply.GetChild("All"), nullptr);
  // A library that cannot be loaded is not reported as a failure: the status is 0 and "All" is
  // present but empty, so only the log tells the reason.
  EXPECT_TRUE(reply.GetChild("All")->Empty());
  EXPECT_TRUE(machine.printed().Has(
      L"log 2 [BoardDesk][Vmnt][InitializeHW], loadLibrary fail, 'hHm' instance is null ..."));
  EXPECT_TRUE(
      machine.printed().Has(L"log 4 [BoardDesk][Vmnt][GetHardwareInfo], initial fail.... !!"));

  // copy_file() without options fails when the target exists, so the replacement has to go first.
  std::filesystem::remove(installed);
  std::filesystem::copy_file(kept, installed);
  // The plugin is the same one throughout. The first pass must load the restored library, and the
  // second must find it loaded; each pass gets a mark so that its lines can be told apart.
  for (const char* pass : {"-- loads --", "-- kept --"}) {
    machine.printed().Add(plat::FromUtf8(pass));
    ASSERT_EQ(
        machine.Send(service, L"Cmd=s:GetPnelLandingPageInfo dllType=i:0 dataType=s:All", &reply),
        0);
    ASSERT_NE(reply.GetChild("All"), nullptr);
    ASSERT_NE(reply.GetChild("All")->GetChild("Fan"), nullptr);
    EXPECT_NE(reply.GetChild("All")->GetChild("Fan")->GetChild("value0"), nullptr);
  }
  // Compares whole lines, and only those after the given mark. The lines of "-- kept --" also
  // follow "-- loads --", so the absence of a second load is checked against the later mark.
  const auto told = [&](const wchar_t* mark, const std::wstring& line) {
    for (const std::wstring& printed : machine.printed().After(mark))
      if (printed == line)
        return true;
    return false;
  };
  EXPECT_TRUE(told(L"-- loads --", L"log 4 [BoardDesk][Vmnt][InitializeHW], loadLibrary sucess!!"));
  EXPECT_TRUE(told(L"-- kept --",
                   L"log 4 [BoardDesk][Vmnt][InitializeHW], hHm is not null, vmnt has been "
                   L"initial.."));
  EXPECT_FALSE(told(L"-- kept --", L"log 4 [BoardDesk][Vmnt][InitializeHW], loadLibrary sucess!!"));
}

namespace {

// Voltages and temperatures at the edges of what is kept; a reading below zero is never kept,
// whatever its size, so every kept reading is available.
void AvailabilityEdges(nlohmann::json& description) {
  description["services"]["kvComSvc"] = {{"state", "running"}};
  // In thousandths, 100.0 volts is exactly the limit of 100000 and is kept. -50.0 becomes -50000,
  // or 4294917296 unsigned, and is skipped just like the slightly lower -50.001.
  description["sensors"]["voltages"] =
      nlohmann::json::array({{{"name", "Zero"}, {"volts", 0}},
                             {{"name", "Top"}, {"volts", 100.0}},
                             {{"name", "Below"}, {"volts", -50.0}},
                             {{"name", "Deep"}, {"volts", -50.001}}});
  // Temperatures are not scaled: 10000.0 stays 10000 and is well inside the limit, while -273 is
  // 4294967023 as an unsigned number and is skipped.
  description["sensors"]["temperatures"] =
      nlohmann::json::array({{{"name", "Zero"}, {"value", 0}},
                             {{"name", "Top"}, {"value", 10000.0}},
                             {{"name", "Below"}, {"value", -273.0}},
                             {{"name", "Deep"}, {"value", -273.1}}});
  description["sensors"]["clocks"] = nlohmann::json::array({{{"name", "Zero"}, {"mhz", 0}}});
}

}  // namespace

// A reading of 0 is the case to watch: it must be kept and marked available, not taken for a
// missing value. Voltage, temperature and frequency each have one.
TEST(HardwareMonitorTest, EveryKeptReadingIsAvailable) {
  BoardDeskMachine machine(AvailabilityEdges);
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  KovoValueSet reply;
  ASSERT_EQ(
      machine.Send(service, L"Cmd=s:GetPnelLandingPageInfo dllType=i:0 dataType=s:All", &reply), 0);
  const KovoValueSet* all = reply.GetChild("All");
  ASSERT_NE(all, nullptr);
  struct Case {
    const char* category;
    const char* key;
    const wchar_t* name;
    const wchar_t* current;
  };
  for (const Case& c :
       {Case{"Voltage", "value0", L"Zero", L"0"}, Case{"Voltage", "value1", L"Top", L"100000"},
        Case{"Temperatue", "value0", L"Zero", L"0"}, Case{"Temperatue", "value1", L"Top", L"10000"},
        Case{"Frequency", "value0", L"Zero", L"0"}}) {
    SCOPED_TRACE(std::string(c.category) + " " + c.key);
    ASSERT_NE(all->GetChild(c.category), nullptr);
    const KovoValueSet* value = all->GetChild(c.category)->GetChild(c.key);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetWString("name"), c.name);
    EXPECT_EQ(value->GetWString("current"), c.current);
    EXPECT_EQ(value->GetInt("valueAvailable"), 1);
  }
  // Of four records each, "Below" and "Deep" are gone, which leaves two and no third key.
  // Frequency is not in this loop, as it has a single record.
  for (const char* category : {"Voltage", "Temperatue"}) {
    EXPECT_EQ(all->GetChild(category)->GetInt("realCount"), 2) << category;
    EXPECT_EQ(all->GetChild(category)->GetChild("value2"), nullptr) << category;
  }
}
