// The process-wide owner of FAN's fan controls: one per control of the fan-control service, in
// the service's order, so that a control's place in the list is its fan index.
#pragma once

#include <cstddef>
#include <vector>

#include "fan/Fcfancontrol.h"

class FcFanManager {
 public:
  // Never null. The manager and its controls live until the process ends.
  static FcFanManager* GetInstance();

  size_t Count() const { return controls_.size(); }
  FcFanControl* Control(size_t index) const { return controls_[index]; }

 private:
  FcFanManager() = default;
  void Fill();

  std::vector<FcFanControl*> controls_;
};
