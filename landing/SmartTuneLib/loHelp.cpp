/*
 * Loads KvIO3.dll, binds its entry points by name and opens the driver. One state guarded by a
 * mutex holds the module handle, the open flag and the entry table; Initialize fills it and Driver
 * hands out copies of the table. ReadMsr works from such a copy, so it returns false until a load
 * has bound the read entry.
 */
#include "loHelp.h"

#include <exception>
#include <mutex>
#include <string>

#include "SmartTuneLog.h"

namespace kvio {
namespace {

using smarttune::kDriverTag;
using smarttune::TuneLog;

constexpr const char kName[] = "Initialize";

struct DriverState {
  std::mutex lock;
  HMODULE library = nullptr;
  bool opened = false;
  KvioDriver entries;
};

// The driver library itself is never freed; the binding lives as long as this library.
DriverState& State() {
  static DriverState state;
  return state;
}

template <typename Function>
void Bind(HMODULE library, const char* name, Function* entry) {
  *entry = ProcAs<Function>(GetProcAddress(library, name));
}

// The full path keeps LoadLibraryW from searching other folders. Empty when the system folder
// cannot be read or does not fit the buffer, which Initialize treats like a failed load.
std::wstring DriverPath() {
  wchar_t folder[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return {};
  return std::wstring(folder, length) + L"\\KvIO3.dll";
}

bool Open(DriverState& state) {
  // A missing KVIO_Open counts as a failed open.
  state.opened = state.entries.KVIO_Open != nullptr && state.entries.KVIO_Open(nullptr) != FALSE;
  if (state.opened)
    TuneLog(kDriverTag, kName, "KVIO_Open(NULL) is true  \n");
  return state.opened;
}

}  // namespace

bool Initialize() {
  try {
    DriverState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    TuneLog(kDriverTag, kName, "star initial in loHelp.cpp.... \n");
    // Once the library is loaded, the entries are not bound again; a driver that is already open
    // is not opened twice. A failed load leaves `library` null, so the next call starts over from
    // the path.
    if (state.library != nullptr)
      return state.opened || Open(state);
    TuneLog(kDriverTag, kName, "the hinstKvio is null, star to get hinstKvio  \n");
    std::wstring path = DriverPath();
    TuneLog(kDriverTag, kName, "before to LoadLibraryW to get hinstKvio  \n");
    state.library = path.empty() ? nullptr : LoadLibraryW(path.c_str());
    TuneLog(kDriverTag, kName, "Afer to LoadLibraryW to get hinstKvio  \n");
    if (state.library == nullptr)
      return false;
    TuneLog(kDriverTag, kName, "The hinstKvio is true, start to get GetProcAddress()  \n");
    KvioDriver& e = state.entries;
    Bind(state.library, "KVIO_Open", &e.KVIO_Open);
    Bind(state.library, "KVIO_ReadMSR", &e.KVIO_ReadMSR);
    Bind(state.library, "KVIO_WriteMSR", &e.KVIO_WriteMSR);
    Bind(state.library, "KVIO_InPortB", &e.KVIO_InPortB);
    Bind(state.library, "KVIO_OutPortB", &e.KVIO_OutPortB);
    Bind(state.library, "KVIO_InPortD", &e.KVIO_InPortD);
    Bind(state.library, "KVIO_OutPortD", &e.KVIO_OutPortD);
    Bind(state.library, "MapPhysToLin", &e.MapPhysToLin);
    Bind(state.library, "UnmapPhysicalMemory", &e.UnmapPhysicalMemory);
    Bind(state.library, "KVIO_MapMem", &e.KVIO_MapMem);
    Bind(state.library, "KVIO_UnmapMem", &e.KVIO_UnmapMem);
    TuneLog(kDriverTag, kName, "After get GetProcAddress()  \n");
    return Open(state);
  } catch (const std::exception&) {
    TuneLog(kDriverTag, kName, "initial error!!\n");
    return false;
  }
}

KvioDriver Driver() {
  DriverState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.entries;
}

bool ReadMsr(DWORD index, DWORD value[2]) {
  // The lock is held only while the table is copied, so the driver call itself runs outside it.
  // The copied pointers stay valid because the driver library is not freed.
  KvioDriver driver = Driver();
  return driver.KVIO_ReadMSR != nullptr && driver.KVIO_ReadMSR(index, value) != FALSE;
}

}  // namespace kvio
