// FAN.dll's exports: the fan mode switch that FanModeRunner calls, and the fixed answers and
// display texts for callers that show the modes.

#include <cwchar>
#include <stdexcept>
#include <string>

#include "KvMultiLangDll.h"
#include "fan/CommonUtility.h"
#include "fan/FanServiceObject.h"
#include "fan/Fcfanmanager.h"
#include "kovo/export.h"
#include "win32.h"

namespace {

// The profile of a mode; modes 4 and above get the empty name, which no file and no preset
// answers, so each fan's curve as read from the service is applied again.
std::string ProfileName(int mode) {
  switch (mode) {
    case 1:
      return "Turbo (KOVO)";
    case 2:
      return "Standard (KOVO)";
    case 3:
      return "Silent (KOVO)";
    default:
      return std::string();
  }
}

const wchar_t* HintKey(int mode) {
  switch (mode) {
    case 0:
      return L"FullSpeed";
    case 1:
      return L"Turbo";
    case 2:
      return L"Standard";
    case 3:
      return L"Silent";
    default:
      return nullptr;
  }
}

// Mode switches of every process of the machine run one at a time, so that the fans always end
// in one mode, the last one applied, and no curve mixes the points of two. The service and the
// user's session both switch modes, so every signed-in account may wait on the mutex and
// release it; full control stays with LocalSystem and the administrators.
class ModeSwitchLock {
 public:
  ModeSwitchLock() {
    ScopedLocalBlock<PSECURITY_DESCRIPTOR> descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100001;;;AU)", SDDL_REVISION_1,
            descriptor.GetAddressOf(), nullptr))
      throw std::runtime_error("the fan mode switch lock cannot be described");
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.Get(), FALSE};
    mutex_.Attach(CreateMutexW(&attributes, FALSE, kName));
    if (!mutex_)
      throw std::runtime_error("the fan mode switch lock cannot be created");
    // A switch that died half-way leaves the mutex abandoned; this switch then rewrites every
    // fan, which is what the next one should do.
    const DWORD waited = WaitForSingleObject(mutex_.Get(), kWaitMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
      throw std::runtime_error("another fan mode switch does not end");
  }
  ~ModeSwitchLock() { ReleaseMutex(mutex_.Get()); }
  ModeSwitchLock(const ModeSwitchLock&) = delete;
  ModeSwitchLock& operator=(const ModeSwitchLock&) = delete;

 private:
  static constexpr const wchar_t* kName = L"Global\\KOVO_FAN_MODE_SWITCH";
  static constexpr DWORD kWaitMs = 120000;
  ScopedKernelHandle mutex_;
};

}  // namespace

// A failing service member raises out of here on purpose: the caller's process reports the failed
// switch, and the fans handled before the failing one keep what was written to them.
KOVO_EXPORT_C void WINAPI NotifyState(int mode) {
  const ModeSwitchLock serialised;
  const fan::FanServiceSession session;
  FcFanManager* manager = FcFanManager::GetInstance();
  if (manager->Count() == 0)
    return;
  const std::string profile = ProfileName(mode);

  FcFanControl* first = manager->Control(0);
  const bool calibrated = IsDualModeEnabledInCalibration();
  if (first->IsDualMode() != calibrated) {
    first->dualModeSwitched = false;
    first->SwitchDualMode(calibrated, false);
  }

  for (size_t i = 0; i < manager->Count(); ++i) {
    FcFanControl* control = manager->Control(i);
    control->SetRpmMode(false, -1);
    control->SuspendStepTimes(false);
    if (mode <= 0)
      control->SetFullSpeedCurve();
    else
      control->workingCurve.LoadProfile(profile, static_cast<int>(i), true);
    control->curveEdited = false;
    control->Apply();
    control->SuspendStepTimes(true);
    if (GetConstraintType() == 1)
      control->ReloadCurve();
  }
}

KOVO_EXPORT_C int GetStateIndex() {
  return -1;
}

KOVO_EXPORT_C int WINAPI IsEnabled(int) {
  return 1;
}

// The caller's buffer must hold any translation of the four hint texts; a mode without a hint
// leaves it untouched.
KOVO_EXPORT_C void WINAPI GetHintName(int mode, wchar_t* out) {
  const wchar_t* key = HintKey(mode);
  if (key == nullptr || out == nullptr)
    return;
  const std::wstring text = TranslateHintName(key);
  std::wmemcpy(out, text.c_str(), text.size() + 1);
}
