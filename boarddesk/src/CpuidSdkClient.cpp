#include "CpuidSdkClient.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>

#include "CpuidSdkState.h"
#include "CpuzMutex.h"
#include "PluginPaths.h"
#include "frame/base_zhf_plugin.h"
#include "frame/kovo_value_set.h"
#include "frame/signer_check.h"
#include "frame/signer_checked_file.h"

namespace boarddesk {
namespace cpuz {
namespace {

// Guards the callback, context and plugin as one group. It is separate from the walk lock, so
// lines can be logged while a walk holds that one.
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

// Formats before taking the lock and cuts the text to 1023 characters. The lock is held during the
// callback so that SetCpuzLogContext can't swap the context halfway; the callback must therefore
// not log through this function again, as the mutex is not recursive.
void Write(uint32_t level, const wchar_t* format, va_list args) {
  std::wstring text;
  if (!plat::FormatWide(&text, format, args))
    return;
  if (text.size() > 1023)
    text.resize(1023);
  std::lock_guard lock(LogMutex());
  State& state = Client();
  // The finished text is passed as an argument to "%s", so a percent sign in a path or device name
  // is not taken for a format field.
  if (state.log != nullptr)
    state.log(state.context, state.plugin, level, L"%s", text.c_str());
}

// `query` must not be null; Bind checks that once before the first use.
template <typename Function>
Function Bound(cpuidsdk::QueryInterfaceFunction query, uint32_t id) {
  return reinterpret_cast<Function>(query(id));
}

}  // namespace

State::~State() {
  if (m_pSDK != nullptr) {
    if (m_pSDK->close != nullptr)
      m_pSDK->close(m_pSDK->instance);
    if (m_pSDK->destroyInstance != nullptr)
      m_pSDK->destroyInstance(m_pSDK->instance);
    delete m_pSDK;
  }
  if (m_hDLL != nullptr)
    FreeLibrary(m_hDLL);
  if (mMutexLock != nullptr)
    CloseHandle(mMutexLock);
}

State& Client() {
  static State state;
  return state;
}

void Log(uint32_t level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  Write(level, format, args);
  va_end(args);
}

void Progress(const wchar_t* format, ...) {
  if (!Client().mProgressLogOn)
    return;
  va_list args;
  va_start(args, format);
  // A progress line that cannot be written (no memory for its text) costs the line, not the walk.
  try {
    Write(4, format, args);
  } catch (const std::exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    Log(2, L" [progressLog] error!!   error = %ls\n", message.c_str());
  }
  va_end(args);
}

// The library is asked for a single export, "QueryInterface", which hands out the other functions
// by id. If it is missing every slot stays null: the wrapper methods answer their defaults, and
// InitDll fails because `init` can't be called.
void CPUIDSDK::Bind(HMODULE library) {
  const auto query =
      ProcAs<cpuidsdk::QueryInterfaceFunction>(GetProcAddress(library, "QueryInterface"));
  if (query == nullptr)
    return;
  using namespace cpuidsdk;
  createInstance = Bound<CreateInstanceFunction>(query, kCreateInstance);
  init = Bound<InitFunction>(query, kInit);
  getDllVersion = Bound<GetDllVersionFunction>(query, kGetDllVersion);
  close = Bound<CloseFunction>(query, kClose);
  destroyInstance = Bound<DestroyInstanceFunction>(query, kDestroyInstance);
  refreshInformation = Bound<RefreshInformationFunction>(query, kRefreshInformation);
  getNumberOfDevices = Bound<GetNumberOfDevicesFunction>(query, kGetNumberOfDevices);
  getDeviceClass = Bound<GetDeviceClassFunction>(query, kGetDeviceClass);
  getDeviceName = Bound<GetDeviceNameFunction>(query, kGetDeviceName);
  getNumberOfSensors = Bound<GetNumberOfSensorsFunction>(query, kGetNumberOfSensors);
  getSensorInfo = Bound<GetSensorInfoFunction>(query, kGetSensorInfo);
  getMemoryClockFrequency = Bound<GetMemoryClockFrequencyFunction>(query, kGetMemoryClockFrequency);
  getMemoryType = Bound<GetMemoryTypeFunction>(query, kGetMemoryType);
  getSensorTypeValue = Bound<GetSensorTypeValueFunction>(query, kGetSensorTypeValue);
}

// Answers 0 when the slot is empty.
uint32_t CPUIDSDK::Version() const {
  uint32_t version = 0;
  if (getDllVersion != nullptr)
    getDllVersion(instance, &version);
  return version;
}

namespace {

// Creates the handle only; WaiteForMutex takes ownership. A failed creation leaves mMutexLock
// null, which InitDll tests after the wait.
void initialMutex() {
  State& state = Client();
  Log(4, L" [BOARDDESK][initialMutex] star initialMutex mutex...");
  // The handle of an earlier initialisation is closed rather than leaked.
  if (state.mMutexLock != nullptr)
    CloseHandle(state.mMutexLock);
  state.mMutexLock = CreateCpuzMutex();
  Log(4, L" [BOARDDESK][initialMutex] END initialMutex mutex");
}

// Waits at most ten seconds and turns the result into log lines. It returns nothing, so InitDll
// looks at the handle itself.
void WaiteForMutex() {
  State& state = Client();
  Log(4, L" [BOARDDESK][WaiteForMutex] star wait mutex..");
  if (state.mMutexLock == nullptr) {
    Log(2, L"[BOARDDESK][WaiteForMutex] mMutexLock is NULL");
  } else {
    const DWORD result = WaitForSingleObject(state.mMutexLock, 10000);
    if (result == WAIT_OBJECT_0) {
      Log(4,
          L" [BOARDDESK][WaiteForMutex] Success wait and get the mutex!!  , wait status = "
          L"{WAIT_OBJECT_0} , dResult=%d",
          0);
    } else {
      Log(2, L"[BOARDDESK][WaiteForMutex] Fail WaiteForMutex mutex!!  ERROR: %d\n",
          static_cast<int>(GetLastError()));
      const wchar_t* name = L"UnKnow default...";
      if (result == WAIT_ABANDONED)
        name = L"WAIT_ABANDONED";
      else if (result == WAIT_TIMEOUT)
        name = L"WAIT_TIMEOUT";
      else if (result == 0xC0)
        name = L"WAIT_IO_COMPLETION";
      else if (result == WAIT_FAILED)
        name = L"WAIT_FAILED";
      Log(2, L"[BOARDDESK][WaiteForMutex], wait status = {%s}, dResult=%d \n", name,
          static_cast<int>(result));
    }
  }
  Log(2, L"[BOARDDESK][WaiteForMutex] END wait mutex");
}

// Windows lets only the owning thread release a mutex, so this must run on the thread that waited.
// The handle stays open until the next initialMutex replaces it.
void releaseMutexLock() {
  State& state = Client();
  Log(4, L" [BOARDDESK][releaseMutexLock] star release mutex...");
  if (state.mMutexLock == nullptr) {
    Log(2, L"[BOARDDESK][releaseMutexLock] mMutexLock is NULL");
  } else if (ReleaseMutex(state.mMutexLock)) {
    Log(4, L" [BOARDDESK][releaseMutexLock] Success release mutex...");
  } else {
    Log(2, L"[BOARDDESK][releaseMutexLock] Fail release mutex!!  ERROR: %d\n",
        static_cast<int>(GetLastError()));
  }
  Log(4, L" [BOARDDESK][releaseMutexLock] END release mutex...");
}

// `argument` is formatted even when the text has no field for it; such callers pass 0, which is
// then ignored.
void FormatProgressLog(const wchar_t* format, uint32_t argument) {
  wchar_t buffer[512] = {};
  swprintf_s(buffer, 512, format, argument);
  Progress(L"%s", buffer);
}

// Only the install folder's copy: a copy that lies in a folder relative to the host's current
// folder could be an older or foreign one, and it would run inside the service.
bool LoadFromInstallFolder(const std::wstring& folder) {
  State& state = Client();
  const std::wstring path = folder + L"\\cpuidsdk64.dll";
  Progress(L"[BOARDDESK][Cpuz][InitDll] ******* before load library *******\n");
  Progress(L"%s", path.c_str());
  wchar_t signer[260] = {}, serial[260] = {}, signingTime[260] = {};
  const bool signedByVendor =
      state.plugin != nullptr &&
      state.plugin->GetSignatureInfo(path.c_str(), signer, serial, signingTime) &&
      IsCpuidSigner(signer);
  if (signedByVendor)
    state.m_hDLL = SignerCheckedFile(path, IsCpuidSigner).Load();
  Progress(L"[BOARDDESK][Cpuz][InitDll] ******* After load library *******\n");
  return state.m_hDLL != nullptr;
}

// Runs in a fixed order: take the mutex, load the library, bind its functions, create the
// instance, initialise it, release the mutex. Every return releases the mutex. A failure can leave
// the library, the wrapper or the instance behind, and loadCPUzInfo clears them with exitDLL.
bool InitDll() {
  State& state = Client();
  Log(4, L"[BOARDDESK][Cpuz][InitDll] Star mutex..\n");
  initialMutex();
  WaiteForMutex();
  Log(4, L"[BOARDDESK][Cpuz][InitDll] END get mutex..\n");
  if (state.mMutexLock == nullptr) {
    Log(2, L"[BOARDDESK][Cpuz][InitDll] CreateMutex ERROR!! return, not initial the SDK : %d\n",
        static_cast<int>(GetLastError()));
    releaseMutexLock();
    return false;
  }
  Log(4, L"[BOARDDESK][Cpuz][InitDll] Success get the mutex!!, Star initial the SDK \n");
  const std::wstring folder = PluginFolder();
  // The folder is tested first, so an empty one never turns into a path at the root of the drive.
  if (folder.empty() || !LoadFromInstallFolder(folder)) {
    Progress(L"[BOARDDESK][Cpuz][InitDll] ******* Error!! Can't load DLL file. *******\n");
    releaseMutexLock();
    return false;
  }
  state.m_pSDK = new CPUIDSDK;
  Progress(L"[BOARDDESK][Cpuz][InitDll] before InitDll SDK..\n");
  state.m_pSDK->Bind(state.m_hDLL);
  Progress(L"[BOARDDESK][Cpuz][InitDll] After InitDll SDK..\n");
  if (state.m_pSDK->createInstance != nullptr)
    state.m_pSDK->instance = state.m_pSDK->createInstance();
  Progress(L"[BOARDDESK][Cpuz][InitDll] CreateInstance...\n");
  // Init takes a narrow path, so the folder is converted to UTF-8 and limited to 511 bytes.
  std::string narrowFolder = plat::ToUtf8(folder);
  if (narrowFolder.size() >= 512)
    narrowFolder.resize(511);
  Progress(L"[BOARDDESK][Cpuz][InitDll] before Init SDK..\n");
  int32_t status = 16;
  int32_t extended = 0;
  int32_t result = 0;
  // With an empty slot `result` keeps its 0, and the function leaves through the failure branch
  // below.
  if (state.m_pSDK->init != nullptr)
    result = state.m_pSDK->init(state.m_pSDK->instance, narrowFolder.c_str(), "cpuidsdk64.dll",
                                0x7FFFFFBF, &status, &extended);
  Progress(L"[BOARDDESK][Cpuz][InitDll] After Init SDK..\n");
  // A status other than OK is only logged. Whether initialisation succeeded depends on `result`
  // alone, so a non-zero result with, say, the virtual machine status still returns true.
  if (status != cpuidsdk::kStatusOk) {
    if (status == cpuidsdk::kStatusDriverError)
      FormatProgressLog(L"Driver error 0x%X.", static_cast<uint32_t>(extended));
    else if (status == cpuidsdk::kStatusVirtualMachine)
      FormatProgressLog(L"Virtual machine detected.", 0);
    else if (status == cpuidsdk::kStatusMutexLocked)
      FormatProgressLog(L"SDK mutex locked.", 0);
    else
      FormatProgressLog(L"Error code 0x%X", static_cast<uint32_t>(status));
    Log(4, L"[BOARDDESK][Cpuz][InitDll] load cpuz dll fail..... errorCode = %d ", status);
  }
  if (result == 0) {
    Progress(L"[BOARDDESK][Cpuz][InitDll] Init result fail! \n");
    releaseMutexLock();
    return false;
  }
  std::printf("DLL version: 0x%08X\n", state.m_pSDK->Version());
  Progress(L"[BOARDDESK][Cpuz][InitDll] ******* END InitDll() *******\n");
  releaseMutexLock();
  return true;
}

// The order matters: close, destroy, delete the wrapper and only then free the library, because
// the function pointers lead into it. Each step checks for null, so it can clean up a
// half-finished InitDll or be called twice. The cleared m_hDLL makes the next request initialise
// again.
void exitDLL() {
  State& state = Client();
  Log(4, L"[BOARDDESK][exitDLL] Enter exitDll()... (cpuz)  \n");
  if (state.m_pSDK != nullptr) {
    if (state.m_pSDK->close != nullptr)
      state.m_pSDK->close(state.m_pSDK->instance);
    if (state.m_pSDK->destroyInstance != nullptr)
      state.m_pSDK->destroyInstance(state.m_pSDK->instance);
    delete state.m_pSDK;
    state.m_pSDK = nullptr;
  }
  if (state.m_hDLL != nullptr) {
    if (!FreeLibrary(state.m_hDLL))
      Log(2, L"[BOARDDESK][exitDLL] Free the m_hDLL FAIL!!  \n");
    state.m_hDLL = nullptr;
  }
  Log(4, L"[BOARDDESK][exitDLL] leave exitDll()... (cpuz)  \n");
}

}  // namespace
}  // namespace cpuz

// Takes the same lock as Write, so a line is logged with either the old or the new trio, never a
// mixture.
void SetCpuzLogContext(ZHFLogCallback callback, void* context, BaseZHFPlugin* plugin) {
  std::lock_guard lock(cpuz::LogMutex());
  cpuz::State& state = cpuz::Client();
  state.log = callback;
  state.context = context;
  state.plugin = plugin;
}

// The comparison is exact, including case and punctuation, and a null name is refused.
bool IsCpuidSigner(const wchar_t* signer) {
  return signer != nullptr &&
         (std::wcscmp(signer, L"CPUID S.A.R.L.U.") == 0 || std::wcscmp(signer, L"CPUID") == 0);
}

// Rounds half up for positive readings and toward zero for negative ones, in range: a reading at
// or past the int range gives its nearest end, and NaN the lowest int so that it fails every
// "at least" test its callers make, as it fails every float comparison.
int RoundToInt(float value) {
  if (std::isnan(value))
    return std::numeric_limits<int>::min();
  const double rounded = value < 0 ? std::trunc(static_cast<double>(value))
                                   : std::trunc(static_cast<double>(value) + 0.5);
  if (rounded >= 2147483648.0)
    return std::numeric_limits<int>::max();
  if (rounded <= -2147483648.0)
    return std::numeric_limits<int>::min();
  return static_cast<int>(rounded);
}

void loadCPUzInfo(std::string dataType, std::string dataParam, KovoValueSet* out) {
  using namespace cpuz;
  State& state = Client();
  // Held until return, so a second request waits for the whole walk, including the one-second
  // pause in HWMonitor.
  std::lock_guard walk(state.walk);
  if (state.m_hDLL == nullptr) {
    Log(4, L"[BOARDDESK][loadCPUzInfo][Cpuz] start cpuz dll initial");
    const bool initialised = InitDll();
    Log(4, L"[BOARDDESK][loadCPUzInfo][Cpuz] END cpuz initial dll");
    if (!initialised) {
      Log(4, L"[BOARDDESK][loadCPUzInfo][Cpuz] fail load cpuz dll...");
      // InitDll may have loaded the library before it failed. Without this call m_hDLL would stay
      // set and the next request would skip initialisation.
      exitDLL();
      return;
    }
  } else {
    Log(4, L"[BOARDDESK][loadCPUzInfo][Cpuz] cpuz has been initial");
  }
  Log(4, L"[BOARDDESK][loadCPUzInfo][Cpuz] start cpuz HWMonitor..");
  // Cleared before the walk and set by HWMonitor only at its end, so a value left from an earlier
  // request can't pass for success.
  state.mHWMonitorDone = false;
  Log(4, L"[BOARDDESK][loadCPUzInfo][Cpuz] star cpuz HWMonitor..");
  // HWMonitor catches exceptions from the walk itself. This handler covers what lies outside that,
  // such as a failed copy of the string arguments.
  try {
    HWMonitor(dataType, dataParam, out);
  } catch (const std::exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    Log(2, L"[BOARDDESK][loadCPUzInfo][Cpuz] HwMonitor error!!   error = %ls", message.c_str());
  }
  Log(4, L"[BOARDDESK][loadCPUzInfo][Cpuz] END cpuz HWMonitor..");
  // An empty dataType, an exception or a missing wrapper leaves the flag false. The SDK is then
  // unloaded, and the next request starts from a fresh instance.
  if (!state.mHWMonitorDone)
    exitDLL();
}

}  // namespace boarddesk
