// Pairs each control of the fan-control service with the BIOS fan-speed item (group 6, attribute
// byte 4) whose name matches the control's Name, so that a fan control can name its speed sensor.
// The same item list serves the chassis-fan count.
#pragma once

#include <string>
#include <vector>

#include "BiosInterface.h"
#include "win32.h"

class FanSpeedSensor {
 public:
  // Created on first use and kept for the process; a service failure during creation raises
  // fan::FanServiceError and the next call tries again.
  static FanSpeedSensor* GetInstance();

  FanSpeedSensor();
  ~FanSpeedSensor();
  FanSpeedSensor(const FanSpeedSensor&) = delete;
  FanSpeedSensor& operator=(const FanSpeedSensor&) = delete;

  // The index into the speed items of the control's sensor, or -1: also for a control index
  // beyond the controls the service had at creation.
  int GetSensorIndex(int controlIndex) const;
  const std::vector<BiosItemW*>& GetSpeedItems() const { return speedItems_; }

  // The speed item that `controlName` matches in `itemNames`, or -1.
  static int MatchControlName(const std::wstring& controlName,
                              const std::vector<std::wstring>& itemNames);

 private:
  std::vector<BiosItemW*> speedItems_;
  std::vector<int> sensorOfControl_;
  HANDLE sioEvent_ = nullptr;  // another program's; kept open, never waited on or signalled
};

// The BIOS fan-speed items in the order of group 6's id list.
std::vector<BiosItemW*> ReadFanSpeedItems();
