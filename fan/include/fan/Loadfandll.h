// The maker's calibration library TRN4FanCalibration.dll, told about switches between single and
// dual mode. It lies in the "trn4" sub-folder of FAN's folder; a FAN installed in the KVPOWERBAR
// sub-folder of a tool uses the tool's own copy one folder up. Loaded once per process and never
// freed; a library that is missing, or lacks an entry, is simply not called.
#pragma once

#include <string>

#include "win32.h"

class CLoadFanDll {
 public:
  using StartFunction = BOOL(WINAPI*)();
  using CancelFunction = BOOL(WINAPI*)();
  using OptimizeFanFunction = BOOL(WINAPI*)(int fanIndex);
  // The bool travels in a 32-bit argument slot.
  using OptimizeForSwitchFunction = void(WINAPI*)(int fanIndex, BOOL dualMode);

  static CLoadFanDll* GetInstance();
  // A loader for a FAN module of that Windows file name (the process-wide one uses FAN's own).
  explicit CLoadFanDll(const std::wstring& moduleFileName);
  CLoadFanDll(const CLoadFanDll&) = delete;
  CLoadFanDll& operator=(const CLoadFanDll&) = delete;

  // The library's path for a FAN module of that file name.
  static std::wstring LibraryPathFor(const std::wstring& moduleFileName);

  void OptimizeFanForSwitchDualMode(int fanIndex, bool dualMode) const;

  bool IsLoaded() const { return module_ != nullptr; }

 private:
  HMODULE module_ = nullptr;
  StartFunction start_ = nullptr;
  CancelFunction cancel_ = nullptr;
  OptimizeFanFunction optimizeFan_ = nullptr;
  OptimizeForSwitchFunction optimizeForSwitch_ = nullptr;
};

// The Windows file name of the module that holds FAN's code, computed once.
const std::wstring& FanModuleFileName();
