/*
 * Loads one fan's calibration from the XML calibration file, writes single flags back to it, and
 * converts between duty and rpm with the loaded values. ReadCalibration fills the limits and the
 * three rpm tables, and FillMissingEntries closes gaps in the main table before tablesRead is set.
 * The conversions rest on those tables and on rpmLimitation, which decides whether a point belongs
 * to the PWM or the DC side, so calibration has to be read before their results mean anything.
 * Stored limits are percentages, while the conversions take duties from 0 to 255.
 */
#include "fan/Fancalibrationdatamanager.h"

#include <algorithm>
#include <string>

#include "QvXml.h"
#include "board/LateBinding.h"
#include "fan/CommonUtility.h"
#include "fan/Resource.h"

namespace {

// An index outside the table reads as 0, so the conversions also work on tables that were never
// filled.
unsigned Entry(const FcRpmTable& table, int n) {
  return n >= 0 && static_cast<size_t>(n) < table.size() ? table[static_cast<size_t>(n)] : 0;
}

// A duty percent of the file; a value beyond 0-100 is refused.
bool ReadPercent(const qv::QvElement& fan, const char* name, int fanIndex, int* value) {
  int read = 0;
  if (!fan.GetChildInt(name, nullptr, &read))
    return false;
  if (read < 0 || read > 100) {
    DebugPrint("[FAN][ReadCalibration] fan %d: %s %d is no duty percent, refused", fanIndex, name,
               read);
    return false;
  }
  *value = read;
  return true;
}

// Entry n of a table element: false when the element is missing or holds no rpm.
bool ReadTableEntry(const qv::QvElement& table, int n, const char* tableName, int fanIndex,
                    unsigned* rpm) {
  int read = 0;
  std::string name = "RPM_" + std::to_string(n);
  if (!table.GetChildInt(name, nullptr, &read))
    return false;
  if (read < 0) {
    DebugPrint("[FAN][ReadCalibration] fan %d: %s %s %d is no rpm, refused", fanIndex, tableName,
               name.c_str(), read);
    return false;
  }
  *rpm = static_cast<unsigned>(read);
  return true;
}

}  // namespace

void FcFanInfo::Reset() {
  rpmTable.assign(kRpmTableEntries, 0);
  pwmRpmTable.assign(kRpmTableEntries, 0);
  dcRpmTable.assign(kRpmTableEntries, 0);
  minDutyToKeepRuning = 0;
}

// Returns false when the path, the file, the fan's element or its rpmtable is missing. Fields read
// before that point keep their new values, so tablesRead, not the fields, tells whether the tables
// are complete.
bool FcFanInfo::ReadCalibration(int fanIndex) {
  tablesRead = false;
  qv::QvConfigFile file;
  std::string path = GetCalibrationFilePath();
  if (path.empty() || !file.Open(path.c_str(), /*create=*/false))
    return false;
  std::string key = std::to_string(fanIndex);
  qv::QvElement fan = file.GetRoot().FindChild("fan", key.c_str());
  if (!fan)
    return false;

  int value = 0;
  // Without a limit the largest unsigned value stands in, which no real rpm reaches, so
  // DutyToDualPoint then puts every such point on the DC side.
  rpmLimitation = fan.GetChildInt("RpmLimitation", nullptr, &value) ? static_cast<unsigned>(value)
                                                                    : 0xFFFFFFFFu;
  effectiveDuty =
      ReadPercent(fan, "EffectiveDuty", fanIndex, &value) ? static_cast<unsigned>(value) : 0;
  // ReadPercent writes only on success. A missing or refused percentage therefore leaves both
  // thresholds as they were, and defaults set beforehand survive.
  ReadPercent(fan, "MaxDutyToKeepStill", fanIndex, &maxDutyToKeepStill);
  ReadPercent(fan, "MinDutyToKeepRuning", fanIndex, &minDutyToKeepRuning);
  rpmOfMaxDutyToKeepStill =
      fan.GetChildInt("RpmOfMaxDutyToKeepStill", nullptr, &value) ? value : -1;
  rpmOfMinDutyToKeepRuning =
      fan.GetChildInt("RpmOfMinDutyToKeepRuning", nullptr, &value) ? value : -1;
  stdDeviationOfMaxRpm = fan.GetChildInt("StdDeviationOfMaxRpm", nullptr, &value) ? value : -1;
  isSupportedDualMode = fan.GetChildInt("IsSupportedDualMode", nullptr, &value) && value != 0;
  position = fan.GetChildInt("Position", nullptr, &value) ? value : -1;
  dualModeEnable = fan.GetChildInt("DualModeEnable", nullptr, &value) && value != 0;

  // Resizing keeps entries that are already there. A PWM or DC entry that the file lacks keeps its
  // former value, and only newly added ones start at 0.
  rpmTable.resize(kRpmTableEntries);
  pwmRpmTable.resize(kRpmTableEntries);
  dcRpmTable.resize(kRpmTableEntries);
  qv::QvElement rpm = fan.FindChild("rpmtable");
  qv::QvElement pwm = fan.FindChild("pwmrpmtable");
  qv::QvElement dc = fan.FindChild("dcrpmtable");
  std::vector<bool> present(kRpmTableEntries, false);
  for (int n = 0; n < kRpmTableEntries; ++n) {
    if (!rpm)
      return false;
    unsigned entry = 0;
    if (ReadTableEntry(rpm, n, "rpmtable", fanIndex, &entry)) {
      rpmTable[n] = entry;
      present[n] = true;
    }
    if (pwm && ReadTableEntry(pwm, n, "pwmrpmtable", fanIndex, &entry))
      pwmRpmTable[n] = entry;
    if (dc && ReadTableEntry(dc, n, "dcrpmtable", fanIndex, &entry))
      dcRpmTable[n] = entry;
  }
  // Only the main table is filled; gaps in the PWM and DC tables are left alone.
  FillMissingEntries(present, fanIndex);
  tablesRead = true;
  return true;
}

// An entry that the file lacks takes the value between its nearest present neighbours (the one
// neighbour at an end), so that the conversions stay monotonic; with no entry at all it is 0.
void FcFanInfo::FillMissingEntries(const std::vector<bool>& present, int fanIndex) {
  // present is not updated while filling, so each gap is computed from entries of the file and
  // never from another filled one. With RPM_2 = 600 and RPM_5 = 1200, RPM_3 becomes 600 + 600 * 1
  // / 3 = 800 and RPM_4 becomes 1000. The difference is taken in signed 64 bits because a table
  // may fall.
  for (int n = 0; n < kRpmTableEntries; ++n) {
    if (present[n])
      continue;
    int below = n - 1;
    while (below >= 0 && !present[below])
      --below;
    int above = n + 1;
    while (above < kRpmTableEntries && !present[above])
      ++above;
    unsigned value = 0;
    if (below >= 0 && above < kRpmTableEntries) {
      value = rpmTable[below] +
              static_cast<unsigned>((static_cast<long long>(rpmTable[above]) - rpmTable[below]) *
                                    (n - below) / (above - below));
    } else if (below >= 0) {
      value = rpmTable[below];
    } else if (above < kRpmTableEntries) {
      value = rpmTable[above];
    }
    rpmTable[n] = value;
    DebugPrint("[FAN][ReadCalibration] fan %d: rpmtable lacks RPM_%d, taken as %u", fanIndex, n,
               value);
  }
}

// Sets both thresholds to the same percentage; the BIOS mode check takes precedence over the board
// check.
void FcFanInfo::SetDefaultDutyLimits(int fanIndex) {
  int x = CheckFanBiosMode(fanIndex) ? 20 : IsLowMinimumDutyBoard() ? 40 : 60;
  maxDutyToKeepStill = x;
  minDutyToKeepRuning = x;
}

// The file's flag alone is not enough: the BIOS mode check must pass for this fan too.
bool FcFanInfo::IsSupportedDualMode(int fanIndex) const {
  return isSupportedDualMode && CheckFanBiosMode(fanIndex);
}

// Opens the file anew and changes one element, so the other values in it are kept. A fan without
// an element gets none created, and the file is saved only after the value was set.
bool FcFanInfo::WriteFlag(int fanIndex, const char* element, int value) const {
  std::string path = GetCalibrationFilePath();
  if (path.empty())
    return false;
  qv::QvConfigFile file;
  if (!file.Open(path.c_str(), /*create=*/true)) {
    DebugPrint("[FAN][WriteCalibration] %s not written: %s", element, file.LastError().c_str());
    return false;
  }
  std::string key = std::to_string(fanIndex);
  qv::QvElement fan = file.GetRoot().FindChild("fan", key.c_str());
  if (!fan)
    return false;
  return fan.SetChildInt(element, nullptr, value) && file.Save();
}

bool FcFanInfo::WriteDualModeEnable(int fanIndex) const {
  return WriteFlag(fanIndex, "DualModeEnable", dualModeEnable ? 1 : 0);
}

// Fan 0 is refused before the file is touched.
bool FcFanInfo::WriteNewCriticalTempEnable(int fanIndex, int value) const {
  if (fanIndex == 0)
    return false;
  return WriteFlag(fanIndex, "NewCriticalTempEnable", value);
}

// A straight line through zero that uses only the top entry of rpmTable, unlike DutyToRpmByTable,
// which follows every step. With 2000 rpm at the top, duty 128 gives 128 * 2000 / 255 = 1003,
// rounded down.
unsigned FcFanInfo::DutyToRpm(int duty) const {
  return static_cast<unsigned>(std::clamp(duty, 0, 255)) * Entry(rpmTable, 10) / 255u;
}

// Scales against the top PWM entry, not rpmTable's. With 2000 there, 1000 rpm gives 127; an rpm
// above the top entry gives more than 255. A zero top entry returns 0 instead of dividing by it.
int FcFanInfo::RpmToDuty(unsigned rpm) const {
  unsigned full = Entry(pwmRpmTable, 10);
  if (full == 0)
    return 0;
  return static_cast<int>(rpm * 255u / full);
}

// Goes through rpm: the duty is read on the table of its own side, and that speed is then
// expressed on the linear PWM scale.
int FcFanInfo::DualDutyToDuty(int duty, bool fromMain) const {
  return RpmToDuty(DutyToRpmByTable(duty, fromMain ? pwmRpmTable : dcRpmTable));
}

// An rpm equal to the limit already counts as the main side.
FcFanInfo::DualDuty FcFanInfo::DutyToDualPoint(int duty) const {
  unsigned rpm = DutyToRpm(duty);
  bool fromMain = rpm >= rpmLimitation;
  return {RpmToDutyByTable(rpm, fromMain ? pwmRpmTable : dcRpmTable), fromMain};
}

// Finds the temperature at which the curve crosses rpmLimitation. Between 800 rpm at 40 degrees
// and 1200 rpm at 60, the slope is 0.05 degrees per rpm, so a limit of 1000 gives (40 - 40) + 50 =
// 50. Both parts are truncated separately. A curve without a crossing gives its first temperature,
// an empty one 0.
int FcFanInfo::GetLimitTemperature(const std::vector<FcFanPoint>& points) const {
  if (points.empty())
    return 0;
  std::vector<FcFanPoint> rpmPoints;
  for (const FcFanPoint& point : points)
    rpmPoints.push_back({point.temperature, static_cast<int>(DutyToRpm(point.speed))});
  FcLimitSegment segment = GetLimitSegment(rpmPoints, rpmLimitation);
  if (segment.index < 1)
    return points[0].temperature;
  // The segment index counts from 1, so index - 1 is the segment's lower point.
  const FcFanPoint& first = rpmPoints[static_cast<size_t>(segment.index - 1)];
  float k = segment.slope;
  return static_cast<int>(static_cast<float>(first.temperature) -
                          static_cast<float>(first.speed) * k) +
         static_cast<int>(static_cast<float>(rpmLimitation) * k);
}
