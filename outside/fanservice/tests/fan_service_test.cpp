/*
 * Drives the fan-control service through the client wrapper AutoObject and checks the results in
 * three places: the objects' own answers, the state file and the journal. The fixture gives each
 * test its own machine with two described fans and registers the service there. Since the state is
 * built on first use, a test that wants another description has to write it before it touches the
 * service.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "fan/FanServiceObject.h"
#include "fan_service_testing.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

using fan::AutoObject;
using nlohmann::json;

// The numbers are chosen to show normalising: 71 is not a round temperature, speed 100 falls below
// the 120 before it, and 300 exceeds the limit of 255.
json FourPoints() {
  return {{{"temperature", 30}, {"speed", 60}},
          {{"temperature", 50}, {"speed", 120}},
          {{"temperature", 71}, {"speed", 100}},
          {{"temperature", 85}, {"speed", 300}}};
}

// The base fixture takes the "fanService" section as a parameter so that a derived fixture can
// change it before the machine is made. CPU_FAN has profiles 0 to 5, while SYS_FAN1 asks for 2 and
// gets 5. Only SYS_FAN1 describes an extraCurve.
class FanService : public ::testing::Test {
 protected:
  explicit FanService(json service = json::object())
      : machine_({{"fanService", std::move(service)},
                  {"fans",
                   {{{"name", "CPU_FAN"},
                     {"curve", FourPoints()},
                     {"thermalWeights", {0, 5, 0, 7}},
                     {"profileCount", 6}},
                    {{"name", "SYS_FAN1"},
                     {"curve", FourPoints()},
                     {"extraCurve", FourPoints()},
                     {"profileCount", 2}}}}}) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Needs machine_ to exist already, because the entries go into that machine's registry.
    fan_service_testing::RegisterFanService();
  }
  // The body runs before machine_ is destroyed, so COM is closed while the machine still exists.
  ~FanService() override { CoUninitialize(); }

  // Starts from a newly created service object each time, so a value read through it comes from
  // the service's state and not from an object the test already holds.
  AutoObject Control(int index) { return fan::GetFanControl(fan::CreateFanService(), index); }
  AutoObject Curve(int index) {
    return Control(index).GetObject(L"Profiles").Item(4).GetObject(L"FanCurve");
  }

  plat::testing::TempMachine machine_;
};

TEST_F(FanService, DescribedFans) {
  AutoObject service = fan::CreateFanService();
  // The description sets none of these three, so the values are the defaults of FromDescription.
  // StepUnit and IsSencitiveSupported below are likewise defaults, from ControlFrom.
  EXPECT_EQ(service.Get(L"ConstraintType").AsInt(), 0);
  EXPECT_EQ(service.Get(L"RpmSmoothFreq").AsInt(), 3);
  EXPECT_TRUE(service.Get(L"IsSupportFanStop").AsBool());
  AutoObject controls = service.GetObject(L"Controls");
  ASSERT_EQ(controls.Count(), 2);
  AutoObject cpu = controls.Item(0);
  EXPECT_EQ(cpu.Get(L"Name").AsText(), L"CPU_FAN");
  EXPECT_EQ(cpu.Get(L"StepUnit").AsUInt(), 0x3Au);
  EXPECT_EQ(cpu.Get(L"IsSencitiveSupported").AsInt(), 1);
  // The index counts from 0: entry 3 of {0, 5, 0, 7} is 7.
  EXPECT_EQ(cpu.GetObject(L"ThermalWeights").Get(L"Item", {int32_t{3}}).AsInt(), 7);
  // Every control has profile 4, also one described with fewer profiles.
  EXPECT_EQ(controls.Item(1).GetObject(L"Profiles").Count(), 5);
  EXPECT_EQ(Curve(1).GetObject(L"FanCurve").Count(), 4);
}

TEST_F(FanService, PointsAreLiveViewsAndStateOutlivesTheObjects) {
  // Two separate objects for the same point, 50 degrees at speed 120. The put through one has to
  // show in the other, in a newly fetched one and in the file.
  AutoObject point = Curve(0).Item(1);
  AutoObject again = Curve(0).Item(1);
  point.Put(L"Speed", int32_t{222});
  EXPECT_EQ(again.Get(L"Speed").AsInt(), 222);
  EXPECT_EQ(Curve(0).Item(1).Get(L"Speed").AsInt(), 222);
  EXPECT_EQ(fan_service_testing::ReadFanState()["controls"][0]["profiles"][4]["curve"][1]["speed"],
            222);

  AutoObject curve = Curve(0);
  // The described curve has four points, so the added one makes five.
  curve.Call(L"AddPoint", {int32_t{95}, int32_t{255}});
  EXPECT_EQ(Curve(0).Count(), 5);
}

TEST_F(FanService, ADamagedStateIsKeptAsideNotReplacedSilently) {
  Control(0).Put(L"StepUpTime", uint32_t{7});
  std::string damaged = machine_.ReadFile("fanservice/state.json");
  // Two commas in a row make the whole file invalid JSON, not just one value.
  damaged.insert(damaged.find(',') + 1, ",");  // one stray comma
  machine_.WriteFile("fanservice/state.json", damaged);

  // Reads fall back to the description; the next change keeps the damaged file and starts anew.
  EXPECT_EQ(Control(0).Get(L"StepUpTime").AsUInt(), 2u);
  Control(1).Put(L"StepDownTime", uint32_t{9});
  EXPECT_EQ(machine_.ReadFile("fanservice/state.json.damaged"), damaged);
  EXPECT_EQ(fan_service_testing::ReadFanState()["controls"][1]["stepDownTime"], 9);
  EXPECT_NE(machine_.ReadFile("debug.log").find("fanservice/state.json.damaged"),
            std::string::npos);
}

TEST_F(FanService, CurvesAreNormalisedSavedAndAppliedInPlace) {
  AutoObject control = Control(0);
  AutoObject curve = Curve(0);
  // Changes the curve in place: the object fetched before the call shows the new values
  // afterwards.
  control.Call(L"NormalizeFanCurve", {curve});
  EXPECT_EQ(curve.Item(3).Get(L"Speed").AsInt(), 255);       // clamped
  EXPECT_EQ(curve.Item(2).Get(L"Temperature").AsInt(), 71);  // ConstraintType 0 keeps it
  control.GetObject(L"Profiles").Call(L"SaveUserProfile", {curve});
  control.Call(L"ApplyFanCurve", {curve});
  control.Call(L"ApplyIndex", {int32_t{5}});
  json state = fan_service_testing::ReadFanState()["controls"][0];
  // Profile 5 and the active curve both started with the described speed 300, so 255 proves that
  // the normalised curve was saved and applied.
  EXPECT_EQ(state["profiles"][5]["curve"][3]["speed"], 255);
  EXPECT_EQ(state["activeCurve"]["curve"][3]["speed"], 255);
  EXPECT_EQ(state["appliedIndex"], 5);

  std::vector<json> journal = fan_service_testing::ReadFanJournal();
  // Three calls on the control and one on its profiles; the reads in between add no line.
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[0]["member"], "Controls[0].NormalizeFanCurve");
  EXPECT_EQ(journal[0]["args"], json::array({"Controls[0].Profiles[4].FanCurve"}));
  EXPECT_EQ(journal[1]["member"], "Controls[0].Profiles.SaveUserProfile");
  EXPECT_EQ(journal[3]["args"], json::array({5}));
}

TEST_F(FanService, OnlyAChangeIsWrittenAndAFailedOneLeavesNoTrace) {
  Control(0).Put(L"StepUpTime", uint32_t{7});
  // The content of state.lock serves as the sign of a write: if it is the same before and after,
  // the state was not written.
  const auto writes = [this] { return machine_.ReadFile("fanservice/state.lock"); };
  const std::string before = writes();
  Control(0).Put(L"StepUpTime", uint32_t{7});
  // CPU_FAN has six profiles, so its appliedIndex starts at 5 and this call changes nothing.
  Control(0).Call(L"ApplyIndex", {int32_t{5}});  // the profile already applied
  EXPECT_EQ(writes(), before);

  // The curve that a point was reached from is damaged by hand: the put fails half-way, after the
  // service made the curve a list again, and that must not reach the state.
  AutoObject point = Curve(0).Item(1);
  json state = fan_service_testing::ReadFanState();
  state["controls"][0]["profiles"][4]["curve"] = "damaged";
  machine_.WriteFile("fanservice/state.json", state.dump(2));
  EXPECT_THROW(point.Put(L"Speed", int32_t{1}), fan::FanServiceError);
  // A successful change writes the whole state again, so anything left over from the failed put
  // would show in the file.
  Control(0).Put(L"StepUpTime", uint32_t{8});
  state = fan_service_testing::ReadFanState();
  EXPECT_EQ(state["controls"][0]["profiles"][4]["curve"], "damaged");
  EXPECT_EQ(state["controls"][0]["stepUpTime"], 8);
  // The three StepUpTime puts, ApplyIndex and the failed Speed put make five, so accesses that
  // change nothing or fail count too.
  EXPECT_EQ(fan_service_testing::ReadFanJournal().size(), 5u) << "a line for every put and call";
}

// Passes the constraint through the base constructor, because the state takes constraintType from
// the description when it is first built.
class ConstrainedFanService : public FanService {
 protected:
  ConstrainedFanService() : FanService({{"constraintType", 1}}) {}
};

TEST_F(ConstrainedFanService, NormalisingRoundsAndOrdersTheCurve) {
  AutoObject curve = Curve(0);
  Control(0).Call(L"NormalizeFanCurve", {curve});
  // The third point goes in as 71 at speed 100 and comes out as 70 at 120, the speed of the second
  // point. With ConstraintType 0 the 71 stays.
  EXPECT_EQ(curve.Item(2).Get(L"Temperature").AsInt(), 70);
  EXPECT_EQ(curve.Item(2).Get(L"Speed").AsInt(), 120);  // never below the point before
}

TEST_F(FanService, PutsAndCallsAreJournaled) {
  AutoObject control = Control(1);
  control.Put(L"StepUpTime", uint32_t{0});
  control.Put(L"EcFanStop", true);
  control.Call(L"EnableRpmMode", {false});
  // The last argument is the index, which the journal shows as part of the member, Item[1], and
  // not among the args.
  Control(0).GetObject(L"ThermalWeights").Put(L"Item", int32_t{5}, {int32_t{1}});
  Curve(1).GetObject(L"FanCurve").Item(0).Put(L"Speed", int32_t{-1});
  std::vector<json> journal = fan_service_testing::ReadFanJournal();
  ASSERT_EQ(journal.size(), 5u);
  // The pid is the test's own, so the service code runs in this process. The comparison covers the
  // whole object, so an additional field in the line would fail it.
  EXPECT_EQ(journal[0], (json{{"op", "put"},
                              {"member", "Controls[1].StepUpTime"},
                              {"args", {0}},
                              {"hr", 0},
                              {"pid", getpid()}}));
  EXPECT_EQ(journal[1]["args"], json::array({true}));
  EXPECT_EQ(journal[2]["member"], "Controls[1].EnableRpmMode");
  EXPECT_EQ(journal[3]["member"], "Controls[0].ThermalWeights.Item[1]");
  EXPECT_EQ(journal[3]["args"], json::array({5}));
  EXPECT_EQ(journal[4]["member"], "Controls[1].Profiles[4].FanCurve.FanCurve[0].Speed");
  EXPECT_FALSE(Control(1).Get(L"IsRpmMode").AsBool());
}

TEST_F(FanService, FailingMembersRaiseAndChangeNothing) {
  // Replaces the fixture's description before the first access, so the state is built from these
  // two fans, which describe no curves and have empty ones. The fault names control 1 and no op.
  machine_.WriteDescription(
      {{"fanService",
        {{"faults", {{{"member", "ApplyFanCurve"}, {"control", 1}, {"hresult", 0x80070005u}}}}}},
       {"fans", {{{"name", "CPU_FAN"}}, {{"name", "SYS_FAN1"}}}}});
  AutoObject control = Control(1);
  try {
    control.Call(L"ApplyFanCurve", {Curve(1)});
    // Reached only when the call does not throw.
    FAIL() << "no error";
  } catch (const fan::FanServiceError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.hr()), 0x80070005u);  // through EXCEPINFO
    EXPECT_NE(std::string(e.what()).find("Controls[1].ApplyFanCurve"), std::string::npos);
  }
  Control(0).Call(L"ApplyFanCurve", {Curve(0)});  // another control is not affected
  EXPECT_THROW(Control(7), fan::FanServiceError);
  EXPECT_THROW(Curve(0).Item(9), fan::FanServiceError);
  EXPECT_THROW(control.Get(L"NoSuchMember"), fan::FanServiceError);
  // The curve belongs to control 0 but is passed to control 1, which is refused with E_INVALIDARG.
  EXPECT_THROW(control.Call(L"NormalizeFanCurve", {Curve(0)}), fan::FanServiceError);
  std::vector<json> journal = fan_service_testing::ReadFanJournal();
  // Two ApplyFanCurve calls and the refused NormalizeFanCurve. The other three failures are reads
  // and leave no line.
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0]["hr"], 0x80070005u);
  EXPECT_EQ(journal[1]["hr"], 0);
  EXPECT_EQ(journal[2]["hr"], static_cast<uint32_t>(E_INVALIDARG));
}

// Calls Invoke directly to see the bare HRESULT. The fault gives only a member, so it applies to
// every control and op and fails with the default E_FAIL.
TEST_F(FanService, RawHresultWithoutExceptionInfo) {
  machine_.WriteDescription(
      {{"fanService", {{"faults", {{{"member", "Count"}}}}}}, {"fans", {{{"name", "CPU_FAN"}}}}});
  ComPtr<IDispatch> service;
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(fan::kFanServiceProgId, &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                             service.GetVoidAddress()),
            S_OK);
  AutoObject manager(service, "FanControlManager");
  AutoObject controls = manager.GetObject(L"Controls");
  LPOLESTR name = const_cast<LPOLESTR>(L"Count");
  DISPID id;
  ASSERT_EQ(controls.dispatch()->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  // The two null pointers decline the exception record and the argument index, so the failure has
  // to arrive as the return value itself.
  EXPECT_EQ(controls.dispatch()->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result,
                                        nullptr, nullptr),
            E_FAIL);
}

}  // namespace
