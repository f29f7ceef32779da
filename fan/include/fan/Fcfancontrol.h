// FAN's view of one fan of the fan-control service: its identity and calibration, the curve as
// last read from or written to the service (saved) and the curve a mode switch builds (working).
#pragma once

#include <cstdint>

#include "fan/FanServiceObject.h"
#include "fan/Fancalibrationdatamanager.h"
#include "fan/Fcfanxmlhelper.h"

enum FcFanKind { kFanKindCpu = 0, kFanKindChassis = 1, kFanKindOther = 2, kFanKindPump = 3 };

inline constexpr uint32_t kModeSwitchItem = 0x040D001D;
inline constexpr uint32_t kFanSourceItem = 0x040D001E;
inline constexpr uint32_t kMultiFanSourceItem = 0x040D002B;

class FcFanControl {
 public:
  explicit FcFanControl(uint32_t fanIndex);
  virtual ~FcFanControl() = default;
  FcFanControl(const FcFanControl&) = delete;
  FcFanControl& operator=(const FcFanControl&) = delete;

  // The slots in the order the class's users know them.
  virtual int ApplyCurve();
  virtual int Apply();
  virtual int SetStepTimes(uint32_t fanIndex, int upTime, int upUnit, int downTime, int downUnit);
  virtual unsigned GetDutyCycle();
  virtual void ReloadCurve();
  virtual void MatchFanName();
  virtual void RefreshFanCurve();
  virtual int SetRpmMode(bool enable, int targetDuty);
  virtual void SetRpmTolerance(int tolerance);
  virtual void SuspendStepTimes(bool restore);
  virtual bool IsSencitiveSupported();
  virtual void DisableFanStop();
  virtual void ApplyAndSaveCurve();
  virtual int ApplyCurveSettings();
  virtual int ApplyFixedDutyCurve();
  virtual int SetFullSpeedCurve();
  virtual int ApplyFullSpeedCurve();
  virtual FcFanCurve ReadCurveFromService();

  void Init();
  void LoadCurrentCurve();
  bool IsDualMode() const { return dualMode; }
  void SetManualMode(int value);
  void SwitchDualMode(bool dualMode, bool force);
  void ClearUnsavedSettings();

  FcFanInfo* fanInfo = nullptr;
  int kind = kFanKindOther;
  bool curveEdited = false;
  FcFanCurve savedCurve;
  FcFanCurve workingCurve;
  uint32_t fanIndex = 0;
  bool ecFanStopBlocked = false;
  bool dualModeSwitched = false;
  bool dualMode = false;
  bool hasModeSwitchItem = false;
  int constraintType = 0;

 private:
  fan::AutoObject Control() const;
  bool SupportsDualMode() const;
  void WritePoints(const fan::AutoObject& fanCurve, const FcFanCurve& curve) const;
  // Steps 1-4 of Apply, shared with ApplyCurveSettings.
  void WriteCurveAndProfile(const fan::AutoObject& control, const FcFanCurve& curve,
                            bool clearNewCriticalTemp);
  int ApplyPresetDutyCurve(bool fullSpeed);
};

// The fan's kind from the service's control name.
int FanKindFromName(const std::wstring& name, uint32_t fanIndex);
