// The fan mode switch over the fan-control service stand-in on the demo machine: what NotifyState
// writes to every fan, in order, for each mode, and how a failing service member ends it.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acpi_service_testing.h"
#include "fan/FanServiceObject.h"
#include "fan/Fcfancontrol.h"
#include "fan/Fcfanmanager.h"
#include "fan_service_testing.h"
#include "fan_test_support.h"
#include "kovo/export.h"
#include "win32.h"

// Each fixture builds a machine from a JSON description, registers the ACPI and fan services and
// writes the calibration file before the test body runs a switch. The fan service records every
// access in a journal and keeps the resulting state, and the tests read these back: whole journals
// against golden text, or chosen members and curves. Most tests call NotifyState in this process;
// two start FanModeRunner as a child and read what it left in the same journal. Tests that switch
// twice in this process clear the journal in between, so that what they check afterwards belongs
// to the second switch alone.
KOVO_EXTERN_C void WINAPI NotifyState(int mode);
KOVO_EXTERN_C int GetStateIndex();
KOVO_EXTERN_C int WINAPI IsEnabled(int);
KOVO_EXTERN_C void WINAPI GetHintName(int mode, wchar_t* out);

// Handed to posix_spawn so that the runner starts with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Parsed anew on each call, so a fixture may change its copy while a test still compares with the
// unchanged demo. A missing file makes json::parse throw instead of giving an empty description.
json DemoDescription() {
  std::ifstream file(std::string(KOVO_DEMO_MACHINE) + "/machine.json");
  return json::parse(file);
}

// A file that cannot be opened reads as an empty string, not as an error: a missing golden file
// then shows up as a failed comparison, and the maps of a process that has ended as text without
// FAN.dll.
std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The journal as one "op member args" line per access, the form the golden files keep.
std::string JournalText() {
  std::string text;
  for (const json& entry : fan_service_testing::ReadFanJournal()) {
    text += entry["op"].get<std::string>() + " " + entry["member"].get<std::string>() + " " +
            entry["args"].dump();
    // Successful accesses get no suffix. A failure code is printed as an unsigned decimal number,
    // so 0x80004005 appears as hr=2147500037.
    if (entry.value("hr", 0) != 0)
      text += " hr=" + std::to_string(entry["hr"].get<uint32_t>());
    text += "\n";
  }
  return text;
}

class DemoFans : public fan_testing::FanMachine {
 protected:
  // The base builds the machine first; the services and the calibration file are then in place
  // before the first NotifyState of the test body.
  explicit DemoFans(json description = DemoDescription()) : FanMachine(description) {
    acpi_testing::RegisterAcpiService();
    fan_service_testing::RegisterFanService();
    WriteCalibration(ReadText(std::string(KOVO_DEMO_MACHINE) + "/files/FanCalibrationData.xml"));
  }

  // The journal of one mode against its golden file; KOVO_UPDATE_GOLDEN=1 writes the file.
  void ExpectGoldenJournal(const std::string& name) {
    const fs::path golden = fs::path(FAN_GOLDEN_FOLDER) / (name + ".journal");
    const std::string journal = JournalText();
    // The mere presence of the variable counts, so KOVO_UPDATE_GOLDEN=0 rewrites the file too. In
    // such a run the comparison below reads back what was just written, so the changed golden
    // files have to be read by eye.
    if (std::getenv("KOVO_UPDATE_GOLDEN") != nullptr) {
      fs::create_directories(golden.parent_path());
      // The stream is a temporary, closed at the end of this statement; ReadText below therefore
      // sees the full text.
      std::ofstream(golden, std::ios::binary) << journal;
    }
    EXPECT_EQ(journal, ReadText(golden)) << golden;
  }

  std::vector<json> ActiveCurve(int fan) {
    return fan_service_testing::ReadFanState()["controls"][fan]["activeCurve"]["curve"];
  }
};

class ModeSwitch : public DemoFans, public ::testing::WithParamInterface<int> {};

TEST_P(ModeSwitch, WritesEveryFanInTheFixedOrder) {
  NotifyState(GetParam());
  // Mode -1 gives the name notify-mode-1. The file notify-mode0 is also what the FanModeRunner
  // test compares with, so a change to it has to hold for both roads.
  ExpectGoldenJournal("notify-mode" + std::to_string(GetParam()));
}

// A value added here needs a golden file of its own, which a run with KOVO_UPDATE_GOLDEN set
// creates.
INSTANTIATE_TEST_SUITE_P(Modes, ModeSwitch, ::testing::Values(-1, 0, 1, 2, 3, 7));

TEST_F(DemoFans, FullSpeedSetsEverySpeedTo255) {
  NotifyState(0);
  const json state = fan_service_testing::ReadFanState();
  for (int fan = 0; fan < 3; ++fan) {
    SCOPED_TRACE(fan);
    for (const json& point : state["controls"][fan]["profiles"][4]["curve"])
      EXPECT_EQ(point["speed"], 255);
    // The curve is checked in profiles[4] while the applied index is 5; the two numbers differ on
    // purpose in these checks.
    EXPECT_EQ(state["controls"][fan]["appliedIndex"], 5);
  }
}

TEST_F(DemoFans, OutOfRangeModeAppliesTheCurvesReadFromTheService) {
  // Mode 7 brings no curve of its own, so each fan must end with the points machine.json gave the
  // service at the start.
  NotifyState(7);
  const json state = fan_service_testing::ReadFanState();
  for (int fan = 0; fan < 3; ++fan)
    EXPECT_EQ(state["controls"][fan]["profiles"][4]["curve"],
              DemoDescription()["fans"][fan]["curve"]);
}

// The points that one switch writes to a fan's curve, in order.
std::vector<std::pair<int, int>> WrittenPoints(int fan) {
  std::vector<std::pair<int, int>> points;
  // The bracket right after FanCurve keeps the extra curve out, whose members read
  // Profiles[4].FanCurve.FanCurve[n], and also calls such as FanCurve.AddPoint.
  const std::string prefix = "Controls[" + std::to_string(fan) + "].Profiles[4].FanCurve[";
  for (const json& entry : fan_service_testing::ReadFanJournal()) {
    const std::string member = entry["member"];
    if (member.rfind(prefix, 0) != 0)
      continue;
    // A temperature opens a point with speed 0 and the next speed fills it in: Temperature [30]
    // followed by Speed [100] gives (30, 100). This relies on the temperature being written first;
    // a speed before any temperature is dropped.
    if (member.find("].Temperature") != std::string::npos)
      points.emplace_back(entry["args"][0].get<int>(), 0);
    else if (member.find("].Speed") != std::string::npos && !points.empty())
      points.back().second = entry["args"][0].get<int>();
  }
  return points;
}

class ConstrainedDemoFans : public DemoFans {
 protected:
  static json Description() {
    json description = DemoDescription();
    description["fanService"]["constraintType"] = 1;
    return description;
  }
  ConstrainedDemoFans() : DemoFans(Description()) {}
};

// A profile whose speeds fall from point 1 to 2; the constrained service never lets a speed fall.
constexpr char kFallingStandardProfile[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<root>
    <fan key="1">
        <stepuptime>3</stepuptime><stepdowntime>4</stepdowntime>
        <curvedata>
            <p key="0"><x>30</x><y>100</y></p><p key="1"><x>50</x><y>140</y></p>
            <p key="2"><x>70</x><y>90</y></p><p key="3"><x>85</x><y>255</y></p>
        </curvedata>
    </fan>
</root>
)";

TEST_F(ConstrainedDemoFans, ASecondSwitchStartsFromTheServicesNormalisedPoints) {
  WriteProfile("Standard (KOVO)", kFallingStandardProfile);
  NotifyState(2);
  const std::vector<std::pair<int, int>> fromFile{{30, 100}, {50, 140}, {70, 90}, {85, 255}};
  EXPECT_EQ(WrittenPoints(1), fromFile);  // fan 1 from the file, fan 0 from the preset
  EXPECT_NE(WrittenPoints(0), fromFile);
  const json state = fan_service_testing::ReadFanState();
  std::vector<std::pair<int, int>> normalised;
  for (const json& point : state["controls"][1]["profiles"][4]["curve"])
    normalised.emplace_back(point["temperature"].get<int>(), point["speed"].get<int>());
  // Without a difference here the last check could not tell whether the second switch started from
  // the service's points or from those written before. The fall from 140 to 90 in the profile is
  // what forces the change.
  ASSERT_NE(normalised, fromFile);  // the service did change what was written
  fan_service_testing::ClearFanJournal();
  // Mode 7 writes back the curve read from the service, which makes its starting points visible in
  // the journal.
  NotifyState(7);
  EXPECT_EQ(WrittenPoints(1), normalised);
}

TEST_F(DemoFans, ASecondSwitchInTheProcessReusesTheControls) {
  NotifyState(3);
  fan_service_testing::ClearFanJournal();
  NotifyState(0);
  // This has a golden file apart from notify-mode0, because the second switch starts from the
  // service as mode 3 left it.
  ExpectGoldenJournal("notify-mode3-then-0");
}

// The demo fans on a board whose BIOS reports the third header in its dual-mode state, so that
// the calibration file's dual-mode verdict for fan 2 takes effect.
class DualModeDemoFans : public DemoFans {
 protected:
  static json Item(uint32_t id, const char* name, uint32_t value) {
    return {{"id", id}, {"name", name}, {"value", value}};
  }
  static json Description() {
    json description = DemoDescription();
    // The assignment replaces the demo's whole BIOS section, so the board has just these six
    // items. Header 3 Detect is 2 where the other two are 1, and that is the dual-mode state for
    // fan 2.
    description["bios"] = {
        {"groups",
         {{{"group", 4},
           {"name", "Fan"},
           {"items",
            {Item(0x04070010, "Header 1", 1), Item(0x04070018, "Header 1 Detect", 1),
             Item(0x04070070, "Header 2", 1), Item(0x04070078, "Header 2 Detect", 1),
             Item(0x04070060, "Header 3", 1), Item(0x04070068, "Header 3 Detect", 2)}}}}}};
    return description;
  }
  DualModeDemoFans() : DemoFans(Description()) {}
};

TEST_F(DualModeDemoFans, StandardWritesBothCurvesOfTheDualModeFan) {
  NotifyState(2);
  ExpectGoldenJournal("notify-mode2-dual");
  const json state = fan_service_testing::ReadFanState();
  // A speed of -1 is what FAN writes to turn an extra curve point off, so another value means the
  // extra curve is in use.
  EXPECT_NE(state["controls"][2]["profiles"][4]["extraCurve"][0]["speed"], -1);
  EXPECT_NE(ReadCalibration().find("<dualmodeenable>1</dualmodeenable>"), std::string::npos);
}

// A calibration run between two switches of one process that finds fan 0 able to run in dual
// mode: the second switch re-reads the fans and writes fan 0 as a dual-mode fan.
class DualCapableCpuFan : public DemoFans {
 protected:
  static json Description() {
    json description = DemoDescription();
    description["fans"][0]["dualMode"] = true;
    // Fan 0 borrows the extra curve of fan 2, so that the service has extra points for it.
    description["fans"][0]["extraCurve"] = description["fans"][2]["extraCurve"];
    return description;
  }
  DualCapableCpuFan() : DemoFans(Description()) {}
};

TEST_F(DualCapableCpuFan, CalibrationRunBetweenSwitchesTurnsDualModeOn) {
  std::string calibration = ReadCalibration();
  // Changes the first match in the file. If the text is not there, find gives npos and
  // std::string::replace throws out_of_range, so an altered fixture stops the test instead of
  // passing unnoticed.
  const auto replace = [&calibration](const std::string& from, const std::string& to) {
    calibration.replace(calibration.find(from), from.size(), to);
  };
  // The first switch must meet an uncalibrated file. The later step from 0 to 1 makes FAN read its
  // controls again; with hastune unchanged they would keep what they read first.
  replace("<hastune>1<", "<hastune>0<");
  WriteCalibration(calibration);
  NotifyState(2);
  EXPECT_FALSE(FcFanManager::GetInstance()->Control(0)->IsDualMode());

  replace("<hastune>0<", "<hastune>1<");
  replace("<issupporteddualmode>0<", "<issupporteddualmode>1<");
  replace("<dualmodeenable>0<", "<dualmodeenable>1<");
  WriteCalibration(calibration);
  fan_service_testing::ClearFanJournal();

  NotifyState(2);
  EXPECT_TRUE(FcFanManager::GetInstance()->Control(0)->IsDualMode());
  bool extraCurveWritten = false;
  for (const json& entry : fan_service_testing::ReadFanJournal())
    if (entry["member"].get<std::string>().rfind("Controls[0].Profiles[4].FanCurve.FanCurve[", 0) ==
        0)
      extraCurveWritten = true;
  EXPECT_TRUE(extraCurveWritten);
}

TEST(FanKind, FromTheControlName) {
  struct Case {
    const wchar_t* name;
    uint32_t index;
    int kind;
  };
  // The index alone does not settle the kind: index 1 gives 1 for HAMP 1, 2 for Radiator and 3 for
  // AIO pump. CPU and pump names are found in different spellings, with an underscore or a space
  // and with Pump or pump.
  const Case cases[] = {
      {L"CPU_FAN2", 0, 0},      {L"CPU fan", 3, 0},  {L"CHA_FAN3", 2, 1},  {L"CHA_FAN5", 2, 2},
      {L"Chassis Fan 1", 6, 2}, {L"HAMP 1", 1, 1},   {L"W_Pump+ 1", 1, 3}, {L"AIO pump", 1, 3},
      {L"Water Pump", 7, 3},    {L"Radiator", 1, 2}, {L"SYS_FAN1", 2, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FanKindFromName(c.name, c.index), c.kind) << c.name;
}

class FailingSecondFan : public DemoFans {
 protected:
  static json Description() {
    json description = DemoDescription();
    // Only ApplyFanCurve of control 1 fails, so the fans before and after it show where the switch
    // stopped.
    description["fanService"]["faults"] = {
        {{"member", "ApplyFanCurve"}, {"control", 1}, {"hresult", 0x80004005u}}};
    return description;
  }
  FailingSecondFan() : DemoFans(Description()) {}
};

TEST_F(FailingSecondFan, FirstFanStaysSwitchedAndTheErrorReachesTheCaller) {
  EXPECT_THROW(NotifyState(0), fan::FanServiceError);
  const std::vector<json> journal = fan_service_testing::ReadFanJournal();
  bool firstApplied = false, thirdTouched = false;
  for (const json& entry : journal) {
    const std::string member = entry["member"];
    if (member == "Controls[0].ApplyIndex")
      firstApplied = true;
    if (member.rfind("Controls[2]", 0) == 0)
      thirdTouched = true;
  }
  EXPECT_TRUE(firstApplied);
  EXPECT_FALSE(thirdTouched);
  // The failing call is itself in the journal and is the last entry: nothing is written after it,
  // not even to fan 1.
  EXPECT_EQ(journal.back()["member"], "Controls[1].ApplyFanCurve");
  EXPECT_NE(journal.back()["hr"], 0);
}

TEST_F(DemoFans, FixedAnswersAndHints) {
  EXPECT_EQ(GetStateIndex(), -1);
  EXPECT_EQ(IsEnabled(123), 1);
  // The marker text shows whether GetHintName wrote anything, so the modes without a hint have to
  // come before mode 2 overwrites it. The function takes no buffer length; the caller must provide
  // enough room.
  wchar_t out[256] = L"untouched";
  for (int mode : {-1, 4, 5}) {
    GetHintName(mode, out);
    EXPECT_STREQ(out, L"untouched") << mode;
  }
  GetHintName(2, out);
  EXPECT_STRNE(out, L"untouched");
  EXPECT_GT(std::wcslen(out), 0u);
}

// The whole road as BoardDesk takes it: FanModeRunner in its program folder with FAN.dll beside
// it. A successful switch must end with status 0, FAN's unloading at exit included.
TEST_F(DemoFans, RunnerSwitchesThroughTheRealFanAndExitsCleanly) {
  const fs::path folder(machine_.Path("drive_c/Program Files/KOVO/BoardDesk"));
  fs::create_directories(folder);
  fs::copy_file(RUNNER_PATH, folder / "FanModeRunner.exe");
  fs::copy_file(FAN_MODULE_PATH, folder / "FAN.dll");
  const std::string program = (folder / "FanModeRunner.exe").string();
  std::vector<std::string> words{program, "--mode", "0"};
  // The pointers lead into the strings of words, which must stay alive and unchanged in number
  // until the spawn. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string errPath = machine_.Path("err.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 of the child goes to a file, so its error output can be shown when a check below
  // fails.
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Checked apart from the status, since WEXITSTATUS means something only after a normal exit; a
  // crash while FAN unloads is reported here with its signal.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << " " << ReadText(errPath);
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(errPath);
  ExpectGoldenJournal("notify-mode0");
}

// A switch waits for the one under way in another process: while this process holds the mode
// switch lock and switches, a FanModeRunner that has loaded FAN writes nothing to the fans; it
// switches after this process lets go.
TEST_F(DemoFans, ASwitchWaitsForTheSwitchOfAnotherProcess) {
  const fs::path folder(machine_.Path("drive_c/Program Files/KOVO/BoardDesk"));
  fs::create_directories(folder);
  fs::copy_file(RUNNER_PATH, folder / "FanModeRunner.exe");
  fs::copy_file(FAN_MODULE_PATH, folder / "FAN.dll");
  HANDLE lock = CreateMutexW(nullptr, FALSE, L"Global\\KOVO_FAN_MODE_SWITCH");
  ASSERT_NE(lock, nullptr);
  // A timeout of 0 takes the mutex or fails at once. It is taken before the runner starts, so the
  // runner cannot switch first. The owning thread may wait for its mutex again, so NotifyState
  // below is not blocked by it.
  ASSERT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);

  std::string program = (folder / "FanModeRunner.exe").string();
  std::string mode = "1";
  std::string option = "--mode";
  char* argv[] = {program.data(), option.data(), mode.data(), nullptr};
  pid_t runner = -1;
  ASSERT_EQ(posix_spawn(&runner, program.c_str(), nullptr, nullptr, argv, environ), 0);
  // Wait (never sleep) until the runner has FAN loaded, so it is at its switch.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // If the runner ends early its maps read as empty, and the loop runs on to the deadline.
  while (ReadText("/proc/" + std::to_string(runner) + "/maps").find("FAN.dll") ==
         std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the runner did not load FAN";
    sched_yield();
  }
  NotifyState(3);
  // Read before the lock is released, so its size marks where the runner's entries may begin.
  const std::vector<json> during = fan_service_testing::ReadFanJournal();
  ASSERT_FALSE(during.empty());
  // This must come before waitpid: the runner waits for the mutex and this process for the runner,
  // so the other order would hang.
  ASSERT_TRUE(ReleaseMutex(lock));
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  CloseHandle(lock);

  for (const json& line : during)
    EXPECT_EQ(line["pid"], getpid()) << "the runner wrote during this process's switch";
  // Read after the runner has ended, so its entries are complete. This process writes nothing more
  // after its own switch, so everything past the first part must carry the runner's pid.
  const std::vector<json> all = fan_service_testing::ReadFanJournal();
  ASSERT_GT(all.size(), during.size());
  for (size_t i = during.size(); i < all.size(); ++i)
    EXPECT_EQ(all[i]["pid"], runner);
}

}  // namespace
