/*
 * Loads a fan's curve and settings from an XML profile into an FcFanCurve. LoadProfile has the
 * shared FcFanXmlHelper parse the fan's entry into its own fields and then copies them over; if
 * the file or the entry is missing, it builds a preset by name and returns false. The reader keeps
 * its values from one read to the next, so they must be copied before it reads again. For a fan in
 * dual mode two curves are read and merged.
 */
#include "fan/Fcfanxmlhelper.h"

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>

#include "QvXml.h"
#include "board/LateBinding.h"
#include "fan/CommonUtility.h"
#include "fan/FanServiceObject.h"
#include "fan/Fancalibrationdatamanager.h"
#include "fan/Resource.h"

namespace {

constexpr int kPresetStep = 20;
constexpr int kProfileIndex = 4;

// Null until SetFanInfoLookup is called. LoadProfile then has no fan information and treats the
// profile as a single curve.
std::atomic<FcFanInfoLookup> fanInfoLookup{nullptr};

// The caller owns the file object, so that it outlives the element handed back. The name is
// appended directly to the folder, which must therefore end in its own separator.
bool OpenFanEntry(qv::QvConfigFile& file, const std::string& name, int fanIndex,
                  qv::QvElement* fan) {
  std::string folder = GetProfilesFolder();
  if (folder.empty())
    return false;
  std::string path = folder + name + ".xml";
  if (!file.Open(path.c_str(), /*create=*/false))
    return false;
  std::string key = std::to_string(fanIndex);
  *fan = file.GetRoot().FindChild("fan", key.c_str());
  return !fan->IsNull();
}

// A point key: a decimal number in 0-3.
int PointIndex(const std::string& key) {
  // The result indexes the four points, so anything but one digit from 0 to 3 is turned away, "03"
  // included.
  if (key.size() != 1 || key[0] < '0' || key[0] > '3')
    return -1;
  return key[0] - '0';
}

// A missing child leaves the value at 0, so callers cannot tell it from a stored 0.
int ReadInt(const qv::QvElement& parent, const char* name) {
  int value = 0;
  parent.GetChildInt(name, nullptr, &value);
  return value;
}

int ReadUnit(const qv::QvElement& fan, const char* name, int fanIndex) {
  int unit = ReadInt(fan, name);
  // Two units share one byte when written to the service, as up * 16 + down. A down unit of 16
  // would count as one more up unit.
  if (unit < 0 || unit > 15) {
    DebugPrint("[FAN][ReadProfile] fan %d: %s %d is no step unit, refused", fanIndex, name, unit);
    return 0;
  }
  return unit;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

void SetFanInfoLookup(FcFanInfoLookup lookup) {
  fanInfoLookup = lookup;
}

// The reader is made on first use, under the lock, and is never deleted. Its general weight count
// comes from fan 0; the function set below gives the count for each fan.
FcFanXmlHelper& FcFanXmlHelper::GetInstance() {
  static std::mutex lock;
  static FcFanXmlHelper* reader = nullptr;
  std::lock_guard<std::mutex> guard(lock);
  if (reader == nullptr) {
    fan::AutoObject control = fan::GetFanControl(fan::CreateFanService(), 0);
    reader = new FcFanXmlHelper(control.GetObject(L"ThermalWeights").Count());
    // Each fan's weights are bounded by its own count, asked once per fan.
    reader->weightCountOf = [counts = std::map<int, int>()](int fanIndex) mutable {
      auto known = counts.find(fanIndex);
      if (known != counts.end())
        return known->second;
      int count = -1;
      try {
        count = fan::GetFanControl(fan::CreateFanService(), fanIndex)
                    .GetObject(L"ThermalWeights")
                    .Count();
      } catch (...) {
        count = -1;  // not told: no bound here
      }
      // A failed query is remembered as -1 too, so the service is not asked again for that fan.
      counts[fanIndex] = count;
      return count;
    };
  }
  return *reader;
}

FcFanXmlHelper::FcFanXmlHelper(int count) : thermalWeightCount(count), withWeights(count > 0) {}

// Merges the stored points into the reader's points: those not in the file, and speeds outside
// 0-255, leave the old value in place. Returns false only if the curve element itself is missing.
bool FcFanXmlHelper::ReadPoints(const void* fanElement, const std::string& element, int fanIndex) {
  const qv::QvElement& fan = *static_cast<const qv::QvElement*>(fanElement);
  qv::QvElement curve = fan.FindChild(element);
  if (!curve)
    return false;
  for (qv::QvElement point = curve.FirstChildElement(); point; point = point.NextElement()) {
    std::string name, key;
    point.GetNameAndKey(&name, &key);
    int k = PointIndex(key);
    if (k < 0)
      continue;
    // A coordinate that the point lacks keeps its value.
    point.GetChildInt("x", nullptr, &points[k].temperature);
    int speed = 0;
    if (point.GetChildInt("y", nullptr, &speed)) {
      if (speed < 0 || speed > 255)
        DebugPrint("[FAN][ReadProfile] fan %d: %s point %d speed %d is no duty, refused", fanIndex,
                   element.c_str(), k, speed);
      else
        points[k].speed = speed;
    }
  }
  return true;
}

// Returns false before any field is changed if the file or the fan's entry cannot be found.
// Settings missing from the entry are read as 0, and a missing curve does not make the read fail.
bool FcFanXmlHelper::ReadProfile(const std::string& name, int fanIndex) {
  qv::QvConfigFile file;
  qv::QvElement fan;
  if (!OpenFanEntry(file, name, fanIndex, &fan))
    return false;
  stepUpTime = ReadInt(fan, "stepUpTime");
  stepDownTime = ReadInt(fan, "stepDownTime");
  t1DelayTime = ReadInt(fan, "t1DelayTime");
  stepUpUnit = ReadUnit(fan, "stepUpUnit", fanIndex);
  stepDownUnit = ReadUnit(fan, "stepDownUnit", fanIndex);
  rpmMode = ReadInt(fan, "rpmMode") != 0;
  rpmTolerance = ReadInt(fan, "rpmTolerance");
  ReadPoints(&fan, "curvedata", fanIndex);

  qv::QvElement list = fan.FindChild("weights");
  if (list && withWeights) {
    weights.assign(3, weightPair{-1, 0});
    size_t filled = 0;
    const int fanWeightCount = weightCountOf ? weightCountOf(fanIndex) : thermalWeightCount;
    qv::QvElement sensor = list.FirstChildElement();
    // The position in the list is the sensor number. After the first child the loop looks for
    // sensor_1, sensor_2 and so on, and ends at the first gap. Weights 0, 60, 0, 40 give {1, 60},
    // {3, 40} and an unused {-1, 0}.
    for (int n = 0; sensor; ++n) {
      int weight = 0;
      sensor.GetInt(&weight);
      if (weight != 0) {
        if (fanWeightCount >= 0 && n >= fanWeightCount)
          DebugPrint(
              "[FAN][ReadProfile] fan %d: weight of sensor %d, which the service does not "
              "have, refused",
              fanIndex, n);
        else if (filled < weights.size())
          weights[filled++] = {n, weight};
      }
      std::string next = "sensor_" + std::to_string(n + 1);
      sensor = list.FindChild(next);
    }
  }
  return true;
}

bool FcFanXmlHelper::ReadCurve(const std::string& name, int fanIndex, const std::string& element) {
  qv::QvConfigFile file;
  qv::QvElement fan;
  if (!OpenFanEntry(file, name, fanIndex, &fan))
    return false;
  ReadPoints(&fan, element, fanIndex);
  return true;
}

FcFanCurve::FcFanCurve() : points{{0, 0}, {30, 50}, {60, 170}, {75, 255}}, dualPoints(4) {}

bool FcFanCurve::LoadProfile(const std::string& name, int fanIndex, bool withWeights) {
  // Copied once, so that the null test and the call use the same pointer even if another thread
  // sets a new one.
  FcFanInfoLookup lookup = fanInfoLookup;
  const FcFanInfo* info = lookup ? lookup(fanIndex) : nullptr;
  return LoadProfile(FcFanXmlHelper::GetInstance(), info, name, fanIndex, withWeights);
}

bool FcFanCurve::LoadProfile(FcFanXmlHelper& reader, const FcFanInfo* info, const std::string& name,
                             int fanIndex, bool withWeights) {
  if (info != nullptr && info->dualModeEnable && !Contains(name, "temp\\const")) {
    if (!reader.ReadProfile(name, fanIndex)) {
      BuildPreset(name, fanIndex);
      return false;
    }
    if (reader.rpmMode) {
      points = reader.points;
    } else {
      // The copy is needed because ReadCurve puts the extra curve into the same reader.points.
      std::vector<FcFanPoint> mainPoints = reader.points;
      if (reader.ReadCurve(name, fanIndex, "extracurve")) {
        dualPoints = BuildDualPoints(mainPoints, reader.points);
        points.resize(dualPoints.size());
        for (size_t i = 0; i < dualPoints.size(); ++i)
          points[i] = {dualPoints[i].temperature,
                       info->DualDutyToDuty(dualPoints[i].duty, dualPoints[i].fromMain)};
      }
    }
  } else {
    if (!reader.ReadProfile(name, fanIndex)) {
      BuildPreset(name, fanIndex);
      return false;
    }
    points = reader.points;
  }
  stepUpTime = reader.stepUpTime;
  stepDownTime = reader.stepDownTime;
  fanStopDelay = reader.t1DelayTime;
  stepUpUnit = reader.stepUpUnit;
  stepDownUnit = reader.stepDownUnit;
  rpmMode = reader.rpmMode;
  tolerance = reader.rpmTolerance;
  if (withWeights)
    weights = reader.weights;
  return true;
}

// Fills in a curve for three known names; any other name leaves the object untouched. Step times,
// tolerance and fan-stop delay become 0 and both units 15, while weights, sources and RPM mode
// stay as they were.
void FcFanCurve::BuildPreset(const std::string& name, int fanIndex) {
  int start;
  if (name == "Standard (KOVO)")
    start = 40;
  else if (name == "Silent (KOVO)")
    start = 50;
  else if (name == "Turbo (KOVO)")
    start = 25;
  else
    return;
  int top = start + kPresetStep;
  int d = CheckFanBiosMode(fanIndex) ? 20 : 60;
  // Halfway between the starting duty and 100 percent, on the 0-255 scale. The standard preset
  // with d = 60 gives {40,153}, {60,204}, {60,204}, {60,255}; with d = 20 the duties are 51, 153,
  // 153 and 255.
  int middle = ((d + 100) / 2) * 255 / 100;
  points = {{start, d * 255 / 100}, {top, middle}, {top, middle}, {top, 255}};

  if (ReadConstraintType() == 1) {
    if (fanIndex == GetPumpFanIndex()) {
      for (size_t i = 1; i < 4; ++i)
        points[i] = {75, 255};
      if (IsLowMinimumDutyBoard()) {
        points[0].speed = start == 50 ? 204 : 255;
        for (size_t i = 1; i < 4; ++i)
          points[i] = {70, 255};
      }
    } else {
      // The service normalises the preset: the points go into its user-profile curve and are read
      // back from there. Nothing is saved or applied here. The count is asked again afterwards,
      // since normalising may change it.
      fan::AutoObject control = fan::GetFanControl(fan::CreateFanService(), fanIndex);
      fan::AutoObject curve =
          control.GetObject(L"Profiles").Item(kProfileIndex).GetObject(L"FanCurve");
      int32_t count = curve.Count();
      for (int32_t i = 0; i < count && i < 4; ++i) {
        fan::AutoObject point = curve.Item(i);
        point.Put(L"Temperature", static_cast<int32_t>(points[i].temperature));
        point.Put(L"Speed", static_cast<int32_t>(points[i].speed));
      }
      control.Call(L"NormalizeFanCurve", {curve});
      count = curve.Count();
      std::vector<FcFanPoint> normalised;
      for (int32_t i = 0; i < count; ++i) {
        fan::AutoObject point = curve.Item(i);
        normalised.push_back({point.Get(L"Temperature").AsInt(), point.Get(L"Speed").AsInt()});
      }
      points = std::move(normalised);
    }
  }
  fanStopDelay = stepUpTime = stepDownTime = tolerance = 0;
  stepUpUnit = stepDownUnit = 15;
}
