/*
 * Works out where the calibration library lies from the path of the module holding this code,
 * loads it and forwards calls to the exports it finds by name. GetInstance builds one loader per
 * process from FanModuleFileName, and LibraryPathFor derives the library's path without touching
 * the disk.
 */
#include "fan/Loadfandll.h"

#include <cwctype>
#include <vector>

namespace {

constexpr wchar_t kToolSubFolder[] = L"KVPOWERBAR\\";
// Ten letters and the closing backslash of kToolSubFolder; change both together, since
// LibraryPathFor compares a tail of this length.
constexpr size_t kToolSubFolderLength = 11;
constexpr wchar_t kLibraryInFolder[] = L"trn4\\TRN4FanCalibration.dll";

std::wstring ModuleFileNameOf(HMODULE module) {
  std::vector<wchar_t> buffer(128);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A full buffer means the path was cut, so the size doubles: 128, 256, 512. The error is
    // cleared before the call because a stale ERROR_INSUFFICIENT_BUFFER could look like a cut. A
    // failed call returns 0 and gives an empty string.
    bool cut = length >= buffer.size() ||
               (GetLastError() == ERROR_INSUFFICIENT_BUFFER && length + 1 >= buffer.size());
    if (!cut)
      return std::wstring(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

const std::wstring& FanModuleFileName() {
  static const std::wstring* name = [] {
    HMODULE self = nullptr;
    // An address inside this module finds the module itself, not its host program. The reference
    // count is unchanged, so the handle must not be freed.
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&FanModuleFileName), &self);
    return new std::wstring(ModuleFileNameOf(self));
  }();
  return *name;
}

std::wstring CLoadFanDll::LibraryPathFor(const std::wstring& moduleFileName) {
  size_t slash = moduleFileName.rfind(L'\\');
  std::wstring folder = slash == std::wstring::npos ? L"" : moduleFileName.substr(0, slash + 1);
  // Only a last folder of that name counts: "C:\XKVPOWERBAR\" is a folder of its own.
  if (folder.size() > kToolSubFolderLength &&
      folder[folder.size() - kToolSubFolderLength - 1] == L'\\') {
    std::wstring tail = folder.substr(folder.size() - kToolSubFolderLength);
    for (wchar_t& c : tail)
      c = static_cast<wchar_t>(std::towupper(c));
    if (tail == kToolSubFolder)
      folder.resize(folder.size() - kToolSubFolderLength);
  }
  return folder + kLibraryInFolder;
}

CLoadFanDll::CLoadFanDll(const std::wstring& moduleFileName) {
  module_ = LoadLibraryW(LibraryPathFor(moduleFileName).c_str());
  if (module_ == nullptr)
    return;
  start_ = ProcAs<StartFunction>(GetProcAddress(module_, "Start"));
  cancel_ = ProcAs<CancelFunction>(GetProcAddress(module_, "Cancel"));
  optimizeFan_ = ProcAs<OptimizeFanFunction>(GetProcAddress(module_, "OptimizeFan"));
  optimizeForSwitch_ =
      ProcAs<OptimizeForSwitchFunction>(GetProcAddress(module_, "OptimizeFanForSwitchDualMode"));
}

CLoadFanDll* CLoadFanDll::GetInstance() {
  static CLoadFanDll* loader = new CLoadFanDll(FanModuleFileName());
  return loader;
}

void CLoadFanDll::OptimizeFanForSwitchDualMode(int fanIndex, bool dualMode) const {
  if (optimizeForSwitch_ != nullptr)
    optimizeForSwitch_(fanIndex, dualMode ? TRUE : FALSE);
}
