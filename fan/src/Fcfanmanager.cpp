#include "fan/Fcfanmanager.h"

#include "fan/CommonUtility.h"
#include "win32.h"

namespace {

// HasTune as seen at the last GetInstance; a change means a calibration run has rewritten the
// tables, so every fan is read again.
bool lastHasTune = false;
FcFanManager* instance = nullptr;

const FcFanInfo* FanInfoOf(int fanIndex) {
  if (instance == nullptr || fanIndex < 0 || static_cast<size_t>(fanIndex) >= instance->Count())
    return nullptr;
  return instance->Control(static_cast<size_t>(fanIndex))->fanInfo;
}

}  // namespace

FcFanManager* FcFanManager::GetInstance() {
  // Created on first use and never destroyed, so that unloading FAN at process exit runs no
  // destructor that would touch the service or COM.
  if (instance == nullptr) {
    instance = new FcFanManager();
    SetFanInfoLookup(&FanInfoOf);
    instance->Fill();
    return instance;
  }
  FcFanManager* manager = instance;
  const bool hasTune = ReadHasTune();
  if (hasTune != lastHasTune) {
    for (FcFanControl* control : manager->controls_) {
      control->LoadCurrentCurve();
      control->MatchFanName();
    }
    lastHasTune = hasTune;
  }
  return manager;
}

void FcFanManager::Fill() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int count = fan::CreateFanService().GetObject(L"Controls").Count();
  for (int i = 0; i < count; ++i) {
    auto* control = new FcFanControl(static_cast<uint32_t>(i));
    control->Init();
    controls_.push_back(control);
  }
  lastHasTune = ReadHasTune();
}
