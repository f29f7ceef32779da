// What FAN applies to one fan (FcFanCurve) and the single reader of the fan-profile files that
// other tools write (FcFanXmlHelper). A mode switch fills a fan's working curve from the profile
// file of the mode's name, or from a built-in preset when there is none. FAN never writes
// profile files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fan/Fcdualmodealgorithm.h"

class FcFanInfo;

struct weightPair {
  int sensor = -1;  // -1: none
  int weight = 0;
  bool operator==(const weightPair&) const = default;
};

class FcFanXmlHelper {
 public:
  // The process's reader, created on first use; its creation reads the Count of fan 0's
  // ThermalWeights from the fan-control service and raises when that fails.
  static FcFanXmlHelper& GetInstance();
  // A reader for a service whose fan 0 has `thermalWeightCount` weights; without a look-up every
  // fan is taken to have that many.
  explicit FcFanXmlHelper(int thermalWeightCount);
  // How many thermal weights a fan has, for the bound of the weights read for it: negative when
  // it cannot be told (no bound then; the fan control applies its own).
  std::function<int(int fanIndex)> weightCountOf;

  // The fan's entry of the profile file `name`.xml in the profiles folder; false when the file
  // cannot be opened or has no entry of that fan. A speed beyond 0-255, a step unit beyond 0-15
  // and a weight whose sensor the service does not have are refused with a log line: the point,
  // unit or weight keeps the value it had.
  bool ReadProfile(const std::string& name, int fanIndex);
  // The points of another curve element of the fan's entry into the point list; false when the
  // file or the entry is missing. A missing element leaves the list and answers true.
  bool ReadCurve(const std::string& name, int fanIndex, const std::string& element);

  // Kept between reads: a point or weight that an entry lacks keeps what the previous read left.
  std::vector<FcFanPoint> points = std::vector<FcFanPoint>(4);
  std::vector<weightPair> weights = std::vector<weightPair>(3, weightPair{0, 0});
  int stepUpTime = 0, stepDownTime = 0, t1DelayTime = 0;
  int stepUpUnit = 0, stepDownUnit = 0, rpmTolerance = 0;
  int thermalWeightCount = 0;
  bool rpmMode = false;
  bool withWeights = false;

 private:
  bool ReadPoints(const void* fanElement, const std::string& element, int fanIndex);
};

class FcFanCurve {
 public:
  FcFanCurve();

  bool rpmMode = false;
  bool stepUnitSupported = false;
  int fanStopDelay = 0;
  int stepUpTime = 0, stepDownTime = 0;
  int tolerance = 0;
  int stepUpUnit = 0, stepDownUnit = 0;
  int fanSourceIndex = 0;
  std::vector<unsigned> sources;
  std::vector<weightPair> weights;
  std::vector<FcFanPoint> points;
  std::vector<_tagDualModePoint> dualPoints;

  // True when the profile file supplied the curve, false when the preset rule ran. The fan's
  // calibration data come from the fan manager's control of that index.
  bool LoadProfile(const std::string& name, int fanIndex, bool withWeights);
  // The same with the given reader and calibration data (null: no calibration data).
  bool LoadProfile(FcFanXmlHelper& reader, const FcFanInfo* fanInfo, const std::string& name,
                   int fanIndex, bool withWeights);
  // The built-in curve of "Standard (KOVO)", "Silent (KOVO)" and "Turbo (KOVO)"; any other name
  // changes nothing.
  void BuildPreset(const std::string& name, int fanIndex);
};

// How LoadProfile finds a fan's calibration data: the fan manager installs it. Without one, a
// fan counts as having no calibration data.
using FcFanInfoLookup = const FcFanInfo* (*)(int fanIndex);
void SetFanInfoLookup(FcFanInfoLookup lookup);
