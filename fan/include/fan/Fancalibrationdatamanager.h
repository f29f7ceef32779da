// One fan's part of the calibration file FanCalibrationData.xml, written by the maker's
// calibration tool: rpm tables at duty steps of 10 percent, the rpm above which the fan runs on
// its main (PWM-side) curve, duty limits and the dual-mode flags. FAN converts between duty and
// rpm with it and writes back only DualModeEnable and NewCriticalTempEnable.
#pragma once

#include <string>
#include <vector>

#include "fan/Fcdualmodealgorithm.h"

class FcFanInfo {
 public:
  int position = -1;
  std::string sensorName;  // ANSI code page
  unsigned rpmLimitation = 0;
  unsigned effectiveDuty = 0;   // percent
  int maxDutyToKeepStill = -1;  // percent
  int minDutyToKeepRuning = 0;  // percent
  int rpmOfMaxDutyToKeepStill = 0;
  int rpmOfMinDutyToKeepRuning = 0;
  double stdDeviationOfMaxRpm = 0;
  FcRpmTable rpmTable, pwmRpmTable, dcRpmTable;
  bool dualModeEnable = false;
  bool tablesRead = false;
  bool isSupportedDualMode = false;

  // The three tables := 11 zeros, minDutyToKeepRuning := 0.
  void Reset();
  // Reads the fan's entry; false when the file, the entry or its "rpmtable" is missing. An entry
  // that "rpmtable" lacks takes the value between its neighbours. What was read before a
  // failure keeps its new value. Values that lie
  // outside their range (a duty percent beyond 0-100, a negative rpm) are refused with a log
  // line and the field keeps the value it would have without them.
  bool ReadCalibration(int fanIndex);
  void SetDefaultDutyLimits(int fanIndex);
  bool IsSupportedDualMode(int fanIndex) const;
  bool HasTables() const { return tablesRead; }
  // Write the flag into the fan's entry and save the file. A missing file is created (root
  // element only); a file that exists but does not load is left untouched and the result is
  // false, as it is when the fan has no entry.
  bool WriteDualModeEnable(int fanIndex) const;
  bool WriteNewCriticalTempEnable(int fanIndex, int value) const;

  unsigned DutyToRpm(int duty) const;
  int RpmToDuty(unsigned rpm) const;
  int DualDutyToDuty(int duty, bool fromMain) const;
  struct DualDuty {
    int duty;
    bool fromMain;
  };
  DualDuty DutyToDualPoint(int duty) const;
  int GetLimitTemperature(const std::vector<FcFanPoint>& points) const;

 private:
  bool WriteFlag(int fanIndex, const char* element, int value) const;
  void FillMissingEntries(const std::vector<bool>& present, int fanIndex);
};
