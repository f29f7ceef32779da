// Reading a fan from the fan-control service and writing curves and settings back. Every
// operation reaches the service through CreateFanService (within a mode switch, the switch's one
// object) and lets a failing member raise out of it: what was written before the failure stays in
// the service, and the saved curve keeps its old content.

#include "fan/Fcfancontrol.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "BiosItemManager.h"
#include "Sensor.h"
#include "board/AcpiEntryTable.h"
#include "fan/CommonUtility.h"
#include "fan/Fanspeedsensor.h"
#include "fan/Fcdualmodealgorithm.h"
#include "fan/Loadfandll.h"
#include "fan/Resource.h"
#include "win32.h"

using fan::AutoObject;

namespace {

// The index of the profile that holds the user's curve. FanCurveOf reads and writes through it,
// and with five profiles it is also the Count() - 1 that the apply methods select at their end.
constexpr int kUserProfile = 4;
constexpr int kFullSpeed = 255;
// The EC fan stop is a plain flag in the service, so a set flag is read as this delay. Apply turns
// a non-zero delay back into the flag.
constexpr int kEcFanStopDelay = 50;
constexpr long kEcFanStopMinimumBios = 706;

AutoObject FanCurveOf(const AutoObject& control) {
  return control.GetObject(L"Profiles").Item(kUserProfile).GetObject(L"FanCurve");
}

void WritePoint(const AutoObject& curve, int index, int temperature, int speed) {
  AutoObject point = curve.Item(index);
  point.Put(L"Temperature", int32_t{temperature});
  point.Put(L"Speed", int32_t{speed});
}

// Strips spaces only, so tabs stay. A text of nothing but spaces gives an empty string, because
// find_first_not_of finds no start.
std::string Trimmed(const std::string& text) {
  const std::string::size_type first = text.find_first_not_of(' ');
  if (first == std::string::npos)
    return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The EC fan-stop rule needs the BIOS version as a decimal number; a version that does not read
// as one does not block the fan stop.
bool BiosVersionBelow(long limit) {
  const std::string text = GetBiosVersionText();
  // An empty text must leave here: strtol would give 0 with end on the terminator, which the test
  // below would take for a version under the limit.
  if (text.empty())
    return false;
  char* end = nullptr;
  const long version = std::strtol(text.c_str(), &end, 10);
  // The whole text has to be digits for the comparison to count: with a limit of 706, "0705" is
  // below, "706" is not, and "70A" stops at the A and gives false.
  return end != nullptr && *end == '\0' && version < limit;
}

// rfind with position 0 can only match at the start, so the rest of the text is not searched.
bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

// The tests run in order and the first match wins: CPU, then chassis, then pump. A chassis name
// that ends in 5 or 6, or an index of 6 or more, is not dropped at once but goes on to the pump
// test. So "CHA_FAN5" ends as other, while "CHA_FAN2" at index 2 is a chassis fan.
int FanKindFromName(const std::wstring& name, uint32_t fanIndex) {
  if (name == L"CPU fan" || name == L"CPU FAN" || name == L"CPU_FAN" ||
      StartsWith(name, L"CPU_FAN"))
    return kFanKindCpu;
  const bool chassisName = StartsWith(name, L"Chassis") || StartsWith(name, L"CHA_FAN") ||
                           StartsWith(name, L"CHA") || StartsWith(name, L"HAMP");
  // back() on an empty string is undefined, hence the check before it. Only the last character
  // counts, so a name ending in 15 is excluded too.
  const bool excludedLast = !name.empty() && (name.back() == L'5' || name.back() == L'6');
  if (chassisName && !excludedLast && fanIndex < 6)
    return kFanKindChassis;
  std::wstring upper = name;
  for (wchar_t& c : upper)
    c = static_cast<wchar_t>(std::towupper(c));
  if (StartsWith(name, L"Water Pump") || StartsWith(upper, L"W_PUMP+") ||
      upper.find(L"PUMP") != std::wstring::npos)
    return kFanKindPump;
  return kFanKindOther;
}

FcFanControl::FcFanControl(uint32_t index) : fanIndex(index) {}

// Asks the service for the fan's object on each call and keeps nothing. Methods that make several
// changes therefore hold the result in a local and pass it on.
AutoObject FcFanControl::Control() const {
  return fan::GetFanControl(fan::CreateFanService(), static_cast<int32_t>(fanIndex));
}

bool FcFanControl::SupportsDualMode() const {
  return fanInfo != nullptr && fanInfo->IsSupportedDualMode(static_cast<int>(fanIndex));
}

// The order matters. MatchFanName sets the fan kind and fills the calibration tables in fanInfo,
// and LoadCurrentCurve needs both: the kind decides how fan stop and step times are read, the
// tables convert dual-mode duties. COM has to be initialised on the thread before either one talks
// to the service.
void FcFanControl::Init() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  fanInfo = new FcFanInfo();
  fanInfo->Reset();
  MatchFanName();
  LoadCurrentCurve();
  dualMode = fanInfo->dualModeEnable;
  hasModeSwitchItem = HasBiosItem(kModeSwitchItem);
  constraintType = ReadConstraintType();
}

void FcFanControl::MatchFanName() {
  InitAcpi();
  const std::wstring name = Control().Get(L"Name").AsText();

  // The sensor index counts in the BIOS fan-speed list; the hardware monitor's fan list may be
  // shorter (or empty without the monitor), so an index it does not have is no match.
  std::string sensorName = "NO MATCH";
  const int sensor = FanSpeedSensor::GetInstance()->GetSensorIndex(static_cast<int>(fanIndex));
  mirel::FanSensor& fans = mirel::FanSensor::GetInstance();
  if (sensor >= 0 && sensor < fans.Count())
    sensorName = fans.GetName(sensor);

  if (fanIndex != 0 && HasUnlistedChassisFan() && IsChassisFanName(FromAnsi(sensorName))) {
    // Drops a lone trailing number 1 and the space before it, so "Chassis Fan 1" becomes "Chassis
    // Fan". The first '1' must also be the last character, which leaves a name such as "Fan 11" as
    // it is.
    const std::string::size_type one = sensorName.find('1');
    if (one != std::string::npos && one + 1 == sensorName.size())
      sensorName = Trimmed(sensorName.substr(0, one));
  }
  fanInfo->sensorName = sensorName;

  // The kind comes from the service's name for the fan, not from the sensor name worked out above,
  // which may be "NO MATCH".
  kind = FanKindFromName(name, fanIndex);

  if (!fanInfo->ReadCalibration(static_cast<int>(fanIndex)))
    fanInfo->SetDefaultDutyLimits(static_cast<int>(fanIndex));
  // With dual mode supported but off, speeds have to be looked up in the PWM table. SwitchDualMode
  // makes the same exchange when it turns the mode off.
  if (SupportsDualMode() && !fanInfo->dualModeEnable)
    fanInfo->rpmTable = fanInfo->pwmRpmTable;
}

// Builds a complete curve from the service and returns it without touching savedCurve or
// workingCurve. The one member it may change is ecFanStopBlocked.
FcFanCurve FcFanControl::ReadCurveFromService() {
  const AutoObject control = Control();
  const AutoObject fanCurve = FanCurveOf(control);
  const int count = fanCurve.Count();
  FcFanCurve curve;
  curve.points.clear();
  curve.dualPoints = std::vector<_tagDualModePoint>(4);

  if (SupportsDualMode()) {
    const AutoObject extraCurve = fanCurve.GetObject(L"FanCurve");
    std::vector<FcFanPoint> mainPoints(4), extraPoints(4);
    // Both bounds are needed: the vectors hold exactly four points, while the service may report
    // fewer or more.
    for (int i = 0; i < count && i < 4; ++i) {
      AutoObject point = fanCurve.Item(i);
      mainPoints[i] = {point.Get(L"Temperature").AsInt(), point.Get(L"Speed").AsInt()};
      AutoObject extra = extraCurve.Item(i);
      extraPoints[i] = {extra.Get(L"Temperature").AsInt(), extra.Get(L"Speed").AsInt()};
    }
    // When dual mode is not in use, WriteCurveAndProfile fills the extra curve with -1. A last
    // extra speed below 1 therefore means that the main curve stands alone.
    if (extraPoints[3].speed < 1) {
      curve.points = mainPoints;
    } else {
      // The two curves are merged into dualPoints, and points gets the same temperatures with each
      // duty converted to the single scale, so that callers can show and edit one curve.
      curve.dualPoints = BuildDualPoints(mainPoints, extraPoints);
      for (const _tagDualModePoint& dual : curve.dualPoints)
        curve.points.push_back(
            {dual.temperature, fanInfo->DualDutyToDuty(dual.duty, dual.fromMain)});
    }
  } else {
    for (int i = 0; i < count; ++i) {
      AutoObject point = fanCurve.Item(i);
      curve.points.push_back({point.Get(L"Temperature").AsInt(), point.Get(L"Speed").AsInt()});
    }
  }

  mirel::TempSensor::GetInstance().Refresh();

  curve.weights = std::vector<weightPair>(3, weightPair{0, 0});
  const AutoObject thermalWeights = control.GetObject(L"ThermalWeights");
  const int weightCount = thermalWeights.Count();
  size_t filled = 0;
  // Keeps the first three sensors with a non-zero weight, as pairs of sensor index and weight.
  // Service weights 0, 60, 0, 40 give {1, 60} and {3, 40}, and the slot left over becomes {-1, 0}
  // below.
  for (int l = 0; l < weightCount && filled < curve.weights.size(); ++l) {
    const int weight = thermalWeights.Get(L"Item", {int32_t{l}}).AsInt();
    if (weight != 0)
      curve.weights[filled++] = {l, weight};
  }
  if (weightCount > 0)
    for (size_t i = filled; i < curve.weights.size(); ++i)
      curve.weights[i] = {-1, 0};

  curve.stepUnitSupported = control.Get(L"StepUnitSupported").AsBool();
  curve.stepUpTime = control.Get(L"StepUpTime").AsInt();
  curve.stepDownTime = control.Get(L"StepDownTime").AsInt();
  curve.fanStopDelay = IsSupportFanStop() ? control.Get(L"T1DelayTime").AsInt() : 0;
  if (curve.stepUnitSupported) {
    // One byte carries both units, up in the high four bits and down in the low four: 0x2F reads
    // as up 2 and down 15. Apply packs them the same way, up * 16 + down.
    const uint32_t unit = control.Get(L"StepUnit").AsUInt();
    curve.stepUpUnit = static_cast<int>((unit & 0xF0) >> 4);
    curve.stepDownUnit = static_cast<int>(unit & 0x0F);
  } else {
    curve.stepUpUnit = curve.stepDownUnit = 1;
  }

  if (HasBiosItem(kMultiFanSourceItem)) {
    const AutoObject sources = control.GetObject(L"MultiFanSource");
    const int sourceCount = sources.Count();
    for (int m = 0; m < sourceCount; ++m) {
      const uint32_t source = sources.Get(L"Item", {int32_t{m}}).AsUInt();
      if (source != 0)
        curve.sources.push_back(source);
    }
    curve.fanSourceIndex = 0;
  } else {
    curve.fanSourceIndex = HasBiosItem(kFanSourceItem) ? control.Get(L"FanSourceIndex").AsInt() : 0;
  }

  curve.tolerance = control.Get(L"TempTolerance").AsInt();
  curve.rpmMode = control.Get(L"IsRpmMode").AsBool();

  // For these kinds the values read above are replaced: both step times become 1, and the fan-stop
  // delay follows the EC flag instead of T1DelayTime. On boards with the EC fan-stop rule, a BIOS
  // that is too old turns the delay to 0 even if the flag is set.
  if ((kind == kFanKindOther || kind == kFanKindPump) &&
      !CheckFanBiosMode(static_cast<int>(fanIndex))) {
    curve.stepUpTime = curve.stepDownTime = 1;
    if (IsEcFanStopBoard())
      ecFanStopBlocked = BiosVersionBelow(kEcFanStopMinimumBios);
    curve.fanStopDelay =
        control.Get(L"EcFanStop").AsBool() && !ecFanStopBlocked ? kEcFanStopDelay : 0;
  }
  return curve;
}

// Reads once and copies twice, so both curves start out equal and Apply's comparisons see no
// change. Edits in workingCurve that were not applied are lost.
void FcFanControl::LoadCurrentCurve() {
  const FcFanCurve curve = ReadCurveFromService();
  savedCurve = curve;
  workingCurve = curve;
}

// Refreshes only the points; step times, weights and the other settings stay. In dual mode with
// tables it does nothing, because points is then a merge of two curves and the main curve alone
// would replace it with half the picture.
void FcFanControl::ReloadCurve() {
  if (fanInfo->HasTables() && fanInfo->dualModeEnable)
    return;
  const AutoObject fanCurve = FanCurveOf(Control());
  const int count = fanCurve.Count();
  std::vector<FcFanPoint> points;
  for (int i = 0; i < count; ++i) {
    AutoObject point = fanCurve.Item(i);
    points.push_back({point.Get(L"Temperature").AsInt(), point.Get(L"Speed").AsInt()});
  }
  workingCurve.points = points;
  savedCurve.points = points;
}

void FcFanControl::RefreshFanCurve() {
  Control().Call(L"RefreshFanCurve");
}

unsigned FcFanControl::GetDutyCycle() {
  return Control().Get(L"DutyCycle").AsUInt();
}

bool FcFanControl::IsSencitiveSupported() {
  return Control().Get(L"IsSencitiveSupported").AsInt() != 0;
}

void FcFanControl::SetRpmTolerance(int tolerance) {
  Control().Put(L"RpmTolerance", int32_t{tolerance});
}

// Overwrites the points the service already has and adds the rest: six points onto a curve of four
// give four writes and two AddPoint calls. If the curve has fewer points than the service, the
// service's surplus points keep their values.
void FcFanControl::WritePoints(const AutoObject& fanCurve, const FcFanCurve& curve) const {
  const int count = fanCurve.Count();
  for (size_t i = 0; i < curve.points.size(); ++i) {
    const FcFanPoint& point = curve.points[i];
    if (static_cast<int>(i) < count)
      WritePoint(fanCurve, static_cast<int>(i), point.temperature, point.speed);
    else
      fanCurve.Call(L"AddPoint", {int32_t{point.temperature}, int32_t{point.speed}});
  }
}

// Writes the points, then has the service normalise, save and apply that same curve object. A fan
// with dual-mode support gets its points split over the main and the extra curve; for others the
// points go in as they are, and only there does clearNewCriticalTemp have an effect.
void FcFanControl::WriteCurveAndProfile(const AutoObject& control, const FcFanCurve& curve,
                                        bool clearNewCriticalTemp) {
  const AutoObject fanCurve = FanCurveOf(control);
  if (SupportsDualMode()) {
    const AutoObject extraCurve = fanCurve.GetObject(L"FanCurve");
    std::vector<_tagDualModePoint> dualPoints = curve.dualPoints;
    // After an edit dualPoints no longer matches points, so it is rebuilt from the first four. The
    // last point is forced to full speed at the third one's temperature: {0,0}, {30,50}, {60,170},
    // {75,255} becomes a curve ending in {60,255}.
    if (curveEdited && curve.points.size() >= 4) {
      std::vector<FcFanPoint> points(curve.points.begin(), curve.points.begin() + 4);
      points[3] = {points[2].temperature, kFullSpeed};
      const int limit = fanInfo->GetLimitTemperature(points);
      dualPoints.clear();
      for (const FcFanPoint& point : points) {
        const FcFanInfo::DualDuty dual = fanInfo->DutyToDualPoint(point.speed);
        dualPoints.push_back({point.temperature, dual.duty, dual.fromMain, limit});
      }
    }
    // Converts a percentage to the 0-255 duty scale and cuts the fraction: 30 percent gives 76.
    const int heldDuty = static_cast<int>(fanInfo->effectiveDuty * 255 / 100);
    const bool fanStop = IsSupportFanStop() && curve.fanStopDelay != 0;
    FcSplitCurves split = SplitDualPoints(dualPoints, heldDuty, fanStop);

    // RPM mode takes its one speed from the first point. SetManualMode receives 50 times that
    // value, so a speed of 40 is passed as 2000, and it must be called before the split points are
    // overwritten with the same speed at each position.
    if (curve.rpmMode && !curve.points.empty()) {
      const int firstSpeed = curve.points[0].speed;
      SetManualMode(50 * firstSpeed);
      for (FcFanPoint& point : split.mainPoints)
        point = {kFullSpeed, firstSpeed};
      for (FcFanPoint& point : split.extraPoints)
        point = {-1, -1};
      SetRpmMode(true, -1);
    } else {
      SetRpmMode(false, -1);
    }

    const bool hasTune = ReadHasTune();
    for (size_t i = 0; i < split.mainPoints.size(); ++i) {
      const int index = static_cast<int>(i);
      // The split curves are written only when tuning data exists and dual mode is on. Otherwise
      // the plain points go to the main curve and -1 to the extra one, which ReadCurveFromService
      // later takes as a single curve.
      if (hasTune && fanInfo->dualModeEnable) {
        WritePoint(fanCurve, index, split.mainPoints[i].temperature, split.mainPoints[i].speed);
        const FcFanPoint extra =
            i < split.extraPoints.size() ? split.extraPoints[i] : FcFanPoint{-1, -1};
        WritePoint(extraCurve, index, extra.temperature, extra.speed);
      } else if (i < curve.points.size()) {
        WritePoint(fanCurve, index, curve.points[i].temperature, curve.points[i].speed);
        WritePoint(extraCurve, index, -1, -1);
      }
    }
    dualMode = fanInfo->dualModeEnable;
    fanInfo->WriteDualModeEnable(static_cast<int>(fanIndex));
  } else {
    WritePoints(fanCurve, curve);
    if (clearNewCriticalTemp)
      fanInfo->WriteNewCriticalTempEnable(static_cast<int>(fanIndex), 0);
  }
  // Normalising comes first so that the profile and the running fan both get the normalised points
  // rather than the ones written above.
  control.Call(L"NormalizeFanCurve", {fanCurve});
  control.GetObject(L"Profiles").Call(L"SaveUserProfile", {fanCurve});
  control.Call(L"ApplyFanCurve", {fanCurve});
  Sleep(1);
}

// Writes the curve first, then the settings, and copies workingCurve to savedCurve last, because
// several writes are made only where the two differ. The corrections to step times and units below
// change workingCurve itself, so they end up in savedCurve too. A failure shows as an exception,
// never in the return value.
int FcFanControl::Apply() {
  dualMode = false;
  const AutoObject control = Control();
  FcFanCurve& working = workingCurve;
  WriteCurveAndProfile(control, working, false);

  if (working.stepUnitSupported && kind != kFanKindOther && kind != kFanKindPump) {
    // When just one direction has a time of 0, it is raised to time 1 with unit 15. Up 0 and down
    // 5 becomes up 1 with unit 15, while down keeps its values. If both are 0, neither changes.
    if (working.stepUpTime == 0 && working.stepDownTime != 0) {
      working.stepUpTime = 1;
      working.stepUpUnit = 15;
    } else if (working.stepUpTime != 0 && working.stepDownTime == 0) {
      working.stepDownTime = 1;
      working.stepDownUnit = 15;
    }
  }
  if (working.stepUnitSupported && kind == kFanKindPump)
    working.stepUpTime = working.stepDownTime = working.stepUpUnit = working.stepDownUnit = 0;

  // In RPM mode the step times are left alone, so that the smoothing values written by SetRpmMode
  // stay in force.
  if (!working.rpmMode) {
    control.Put(L"StepUpTime", static_cast<uint32_t>(working.stepUpTime));
    control.Put(L"StepDownTime", static_cast<uint32_t>(working.stepDownTime));
  }
  if (IsSupportFanStop() && !working.rpmMode &&
      (savedCurve.fanStopDelay != working.fanStopDelay || !curveEdited))
    control.Put(L"T1DelayTime", static_cast<uint32_t>(working.fanStopDelay));
  if (control.Get(L"StepUnitSupported").AsBool() && !working.rpmMode &&
      (savedCurve.stepUpUnit != working.stepUpUnit ||
       savedCurve.stepDownUnit != working.stepDownUnit))
    control.Put(L"StepUnit", static_cast<uint32_t>(working.stepUpUnit * 16 + working.stepDownUnit));

  if (HasBiosItem(kMultiFanSourceItem)) {
    const AutoObject sources = control.GetObject(L"MultiFanSource");
    // The list is replaced as a whole, without comparing it to the saved one. An empty sources
    // vector leaves the service with an empty list.
    sources.Call(L"Clear");
    for (unsigned source : working.sources)
      sources.Call(L"Add", {uint32_t{source}});
    sources.Call(L"Save");
  } else if (HasBiosItem(kFanSourceItem) && savedCurve.fanSourceIndex != working.fanSourceIndex) {
    control.Put(L"FanSourceIndex", static_cast<uint32_t>(working.fanSourceIndex));
  }

  // Sensor numbers come from profile files, so one the service does not have is not written.
  const AutoObject thermalWeights = control.GetObject(L"ThermalWeights");
  const int weightCount = thermalWeights.Count();
  if (weightCount != 0) {
    // All weights are cleared first, because working.weights names three sensors at most and a
    // sensor no longer in it would otherwise keep its old weight.
    for (int n = 0; n < weightCount; ++n)
      thermalWeights.Put(L"Item", int32_t{0}, {int32_t{n}});
    for (const weightPair& pair : working.weights)
      if (pair.weight != 0 && pair.sensor >= 0 && pair.sensor < weightCount)
        thermalWeights.Put(L"Item", int32_t{pair.weight}, {int32_t{pair.sensor}});
    thermalWeights.Call(L"Save");
    control.Put(L"EcMode", int32_t{1});
  }

  if (savedCurve.rpmMode != working.rpmMode)
    control.Call(L"EnableRpmMode", {working.rpmMode});
  if (kind == kFanKindOther || kind == kFanKindPump)
    control.Put(L"EcFanStop", working.fanStopDelay != 0);

  const AutoObject profiles = control.GetObject(L"Profiles");
  control.Call(L"ApplyIndex", {int32_t{profiles.Count() - 1}});

  savedCurve = working;
  return 1;
}

// Puts savedCurve, not workingCurve, back into the service and writes its settings without
// checking for changes. The copy at the end discards edits that were not applied.
int FcFanControl::ApplyCurveSettings() {
  const AutoObject control = Control();
  WriteCurveAndProfile(control, savedCurve, true);
  const AutoObject profiles = control.GetObject(L"Profiles");
  control.Call(L"ApplyIndex", {int32_t{profiles.Count() - 1}});
  control.Put(L"StepUpTime", static_cast<uint32_t>(savedCurve.stepUpTime));
  control.Put(L"StepDownTime", static_cast<uint32_t>(savedCurve.stepDownTime));
  // The masks keep each unit within its four bits, so a down unit of 17 is written as 1 instead of
  // spilling into the up unit.
  control.Put(L"StepUnit", static_cast<uint32_t>((savedCurve.stepUpUnit & 0x0F) * 16 +
                                                 (savedCurve.stepDownUnit & 0x0F)));
  control.Put(L"TempTolerance", static_cast<uint32_t>(savedCurve.tolerance));
  control.Call(L"EnableRpmMode", {savedCurve.rpmMode});
  workingCurve = savedCurve;
  return 1;
}

// Applies the working points without normalising them or calling SaveUserProfile, and leaves
// savedCurve as it was. ApplyAndSaveCurve does the same and then stores the profile.
int FcFanControl::ApplyCurve() {
  const AutoObject control = Control();
  const AutoObject fanCurve = FanCurveOf(control);
  WritePoints(fanCurve, workingCurve);
  control.Call(L"ApplyFanCurve", {fanCurve});
  return 1;
}

void FcFanControl::ApplyAndSaveCurve() {
  const AutoObject control = Control();
  const AutoObject fanCurve = FanCurveOf(control);
  WritePoints(fanCurve, workingCurve);
  control.Call(L"ApplyFanCurve", {fanCurve});
  control.GetObject(L"Profiles").Call(L"SaveUserProfile", {fanCurve});
}

// Prepares full speed in workingCurve only; the points reach the service with a later write such
// as Apply. The temperatures stay, and no more points are changed than the service has.
int FcFanControl::SetFullSpeedCurve() {
  ClearUnsavedSettings();
  const int count = FanCurveOf(Control()).Count();
  std::vector<_tagDualModePoint> dualPoints = workingCurve.dualPoints;
  for (size_t i = 0; static_cast<int>(i) < count && i < workingCurve.points.size(); ++i) {
    workingCurve.points[i].speed = kFullSpeed;
    if (fanInfo->dualModeEnable && i < dualPoints.size())
      dualPoints[i] = {workingCurve.points[i].temperature, kFullSpeed, true,
                       dualPoints[i].holdTemperature};
  }
  if (fanInfo->dualModeEnable)
    workingCurve.dualPoints = dualPoints;
  // With the flag off, WriteCurveAndProfile uses the dualPoints set above instead of rebuilding
  // them from points.
  curveEdited = false;
  workingCurve.rpmMode = false;
  workingCurve.fanStopDelay = 0;
  return 1;
}

// Writes a ready-made curve straight to the service and leaves workingCurve and savedCurve alone.
// Four points at full speed lie at 0, 5, 10 and 15 degrees with duty 255; the fixed-duty curve
// uses 15, 30, 45 and 60 degrees with one duty for all of them.
int FcFanControl::ApplyPresetDutyCurve(bool fullSpeed) {
  ClearUnsavedSettings();
  const AutoObject control = Control();
  const AutoObject fanCurve = FanCurveOf(control);
  const int count = fanCurve.Count();
  for (int i = 0; i < count; ++i) {
    if (fullSpeed) {
      WritePoint(fanCurve, i, 5 * i, kFullSpeed);
      continue;
    }
    int percent = 0;
    // Only fan 0 gets a duty here, and only when CheckFanBiosMode is false for it; the others get
    // 0. The duty lies a tenth above the highest one at which the fan stays still: 40 percent
    // gives 44, written as 112.
    if (fanIndex == 0 && !CheckFanBiosMode(0)) {
      const int still = fanInfo->maxDutyToKeepStill;
      percent = fanInfo->HasTables() ? still + still * 10 / 100 : 50;
    }
    WritePoint(fanCurve, i, 15 * (i + 1), static_cast<int>(percent * 255 * 0.01 + 0.5));
  }
  // Only constraint type 1 stores this curve in the user profile and selects that profile
  // afterwards; for other types it is just applied.
  if (constraintType == 1) {
    control.Call(L"NormalizeFanCurve", {fanCurve});
    control.GetObject(L"Profiles").Call(L"SaveUserProfile", {fanCurve});
  }
  control.Call(L"ApplyFanCurve", {fanCurve});
  if (constraintType == 1) {
    const AutoObject profiles = control.GetObject(L"Profiles");
    control.Call(L"ApplyIndex", {int32_t{profiles.Count() - 1}});
  }
  return 1;
}

int FcFanControl::ApplyFixedDutyCurve() {
  return ApplyPresetDutyCurve(false);
}

int FcFanControl::ApplyFullSpeedCurve() {
  return ApplyPresetDutyCurve(true);
}

// Sets the smoothing times before switching the mode on. A targetDuty of -1 leaves the stored
// target alone. Switching off does not bring the old step times back, so Apply writes them itself
// afterwards.
int FcFanControl::SetRpmMode(bool enable, int targetDuty) {
  const AutoObject control = Control();
  if (enable) {
    const uint32_t smooth = static_cast<uint32_t>(GetRpmSmoothFreq());
    control.Put(L"StepUpTime", smooth);
    control.Put(L"StepDownTime", smooth);
    if (targetDuty != -1)
      control.Call(L"SaveRpmTargetDuty", {int32_t{targetDuty}});
  }
  control.Call(L"EnableRpmMode", {enable});
  return 1;
}

// With restore false it zeroes the step times in the service; with restore true it writes them
// back from savedCurve, which is why a suspend leaves that copy alone. Pumps and fans without
// step-time support are skipped.
void FcFanControl::SuspendStepTimes(bool restore) {
  if (!IsSencitiveSupported() || kind == kFanKindPump)
    return;
  const AutoObject control = Control();
  const bool rpmMode = control.Get(L"IsRpmMode").AsBool();
  if (!restore) {
    control.Put(L"StepUpTime", uint32_t{0});
    control.Put(L"StepDownTime", uint32_t{0});
    if (control.Get(L"StepUnitSupported").AsBool() && kind != kFanKindOther && kind != kFanKindPump)
      control.Put(L"StepUnit", uint32_t{255});
    return;
  }
  if (rpmMode)
    return;
  // These kinds go back to 1, the value ReadCurveFromService reports for them outside BIOS mode,
  // unless the board has the mode-switch item.
  if (kind == kFanKindOther || kind == kFanKindPump) {
    control.Put(L"StepUpTime",
                static_cast<uint32_t>(hasModeSwitchItem ? savedCurve.stepUpTime : 1));
    control.Put(L"StepDownTime",
                static_cast<uint32_t>(hasModeSwitchItem ? savedCurve.stepDownTime : 1));
    return;
  }
  control.Put(L"StepUpTime", static_cast<uint32_t>(savedCurve.stepUpTime));
  control.Put(L"StepDownTime", static_cast<uint32_t>(savedCurve.stepDownTime));
  if (control.Get(L"StepUnitSupported").AsBool())
    control.Put(L"StepUnit",
                static_cast<uint32_t>(workingCurve.stepUpUnit * 16 + workingCurve.stepDownUnit));
}

// Writes to the fan given by index, not to this object's own fanIndex, and updates neither curve
// copy. Returns 0 if step times are not supported. With both times 0 the units are cleared too;
// units 2 and 3 are packed as 35.
int FcFanControl::SetStepTimes(uint32_t index, int upTime, int upUnit, int downTime, int downUnit) {
  if (!IsSencitiveSupported())
    return 0;
  if (upTime == 0 && downTime == 0)
    upUnit = downUnit = 0;
  const AutoObject control =
      fan::GetFanControl(fan::CreateFanService(), static_cast<int32_t>(index));
  if (!workingCurve.rpmMode) {
    control.Put(L"StepUpTime", static_cast<uint32_t>(upTime));
    control.Put(L"StepDownTime", static_cast<uint32_t>(downTime));
    if (control.Get(L"StepUnitSupported").AsBool())
      control.Put(L"StepUnit", static_cast<uint32_t>(upUnit * 16 + downUnit));
  }
  return 1;
}

// Clears the delay in both copies, so that a later Apply does not turn fan stop on again. As in
// Apply, other and pump fans use the EC flag; the rest use the delay time.
void FcFanControl::DisableFanStop() {
  savedCurve.fanStopDelay = workingCurve.fanStopDelay = 0;
  const AutoObject control = Control();
  if (kind == kFanKindOther || kind == kFanKindPump)
    control.Put(L"EcFanStop", false);
  else
    control.Put(L"T1DelayTime", uint32_t{0});
}

// Resets in the service just those settings that savedCurve holds as non-zero. savedCurve is not
// changed, so the values remain there to be written back.
void FcFanControl::ClearUnsavedSettings() {
  if (!IsSencitiveSupported())
    return;
  const AutoObject control = Control();
  if (savedCurve.rpmMode)
    control.Call(L"EnableRpmModeButNotSave", {false});
  if (savedCurve.stepUpTime != 0)
    control.Put(L"StepUpTimeButNotSave", int32_t{0});
  if (savedCurve.stepDownTime != 0)
    control.Put(L"StepDownTimeButNotSave", int32_t{0});
  if (savedCurve.stepUpUnit != 0 || savedCurve.stepDownUnit != 0)
    control.Put(L"StepUnitButNotSave", int32_t{0});
  if (savedCurve.tolerance != 0)
    control.Put(L"TempTolerance", uint32_t{0});
}

// Outside dual mode manual mode is always switched on. In dual mode it is on only above the fan's
// limit: with rpmLimitation 1500, a value of 2000 gives 1 and 1000 gives 0.
void FcFanControl::SetManualMode(int value) {
  if (!SupportsDualMode())
    return;
  int manual = 1;
  if (fanInfo->dualModeEnable)
    manual = fanInfo->rpmLimitation < static_cast<unsigned>(value) ? 1 : 0;
  Control().Call(L"EnableManualMode", {int32_t{manual}});
}

// Switches at most once: as soon as dualModeSwitched is set, a further change is ignored, even
// with force. Asking for the mode already in use counts as the switch as well. A fan without
// support has the mode turned off and that state written out.
void FcFanControl::SwitchDualMode(bool enable, bool force) {
  const int index = static_cast<int>(fanIndex);
  if (!SupportsDualMode()) {
    fanInfo->dualModeEnable = false;
    fanInfo->WriteDualModeEnable(index);
    return;
  }
  if (enable == fanInfo->dualModeEnable && !force) {
    dualModeSwitched = true;
    return;
  }
  if (dualModeSwitched)
    return;
  dualModeSwitched = true;
  fanInfo->dualModeEnable = enable;
  if (enable)
    fanInfo->ReadCalibration(index);
  else
    fanInfo->rpmTable = fanInfo->pwmRpmTable;
  CLoadFanDll::GetInstance()->OptimizeFanForSwitchDualMode(index, enable);
  // Set again so that the flag ends at the requested mode, whatever ReadCalibration and the
  // optimise call left in it.
  fanInfo->dualModeEnable = enable;
}
