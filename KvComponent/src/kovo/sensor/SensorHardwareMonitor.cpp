#include "SensorHardwareMonitor.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mirel {
namespace {

const wchar_t kLibraryName[] = L"zzHMLib.dll";
const wchar_t kLibraryPathKey[] = L"SOFTWARE\\KOVO\\Tellar_II";
const wchar_t kLibraryPathValue[] = L"HMDllPath";

// More records than any board has sensors: a count beyond it is a broken answer, not a board.
constexpr int kMaxRecordsPerCategory = 4096;

// How long the owner waits for the polling thread to finish its current read when it stops it.
constexpr DWORD kStopWaitMilliseconds = 5000;

size_t IndexOfCategory(int category) {
  for (size_t i = 0; i < kSensorCategoryCount; ++i)
    if (kSensorCategories[i] == category)
      return i;
  return kSensorCategoryCount;
}

bool FileExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The folder of the running program as a Windows path, ending in a backslash.
std::wstring ProgramFolder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return std::wstring();
    if (length < path.size())
      break;
    path.resize(path.size() * 2);
  }
  std::wstring text(path.data());
  return text.substr(0, text.find_last_of(L"\\/") + 1);
}

// The text of a string value, or empty when the key or value is missing or not text.
std::wstring ReadRegistryText(HKEY root, const wchar_t* subKey, const wchar_t* valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::wstring();
  std::wstring text;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD dataSize = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
    if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()),
                         &dataSize) == ERROR_SUCCESS)
      text = data.data();  // the value need not end in a NUL; data has one more
  }
  RegCloseKey(key);
  return text;
}

// A record count as the library reports it, or -1 when the answer cannot be a count.
int CheckedCount(int count) {
  return count < 0 || count > kMaxRecordsPerCategory ? -1 : count;
}

}  // namespace

HardwareMonitor::HardwareMonitor(std::wstring hostProgramFolder)
    : hostProgramFolder_(std::move(hostProgramFolder)), state_(std::make_unique<PollState>()) {
  if (!hostProgramFolder_.empty() && hostProgramFolder_.back() != L'\\' &&
      hostProgramFolder_.back() != L'/')
    hostProgramFolder_.push_back(L'\\');
}

HardwareMonitor::~HardwareMonitor() {
  StopPolling();
}

HardwareMonitor& HardwareMonitor::Instance() {
  static HardwareMonitor monitor(ProgramFolder());
  return monitor;
}

std::wstring HardwareMonitor::FindLibraryPath() const {
  std::wstring path = hostProgramFolder_ + kLibraryName;
  if (FileExists(path))
    return path;
  std::wstring configured =
      ReadRegistryText(HKEY_LOCAL_MACHINE, kLibraryPathKey, kLibraryPathValue);
  return configured.empty() ? path : configured;
}

bool HardwareMonitor::LoadHardwareMonitor() {
  std::lock_guard lock(loadLock_);
  if (loaded_)
    return true;
  std::wstring path = FindLibraryPath();
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr)
    return false;
  auto getData = ProcAs<GetDataFunction>(GetProcAddress(module, "HM_GetDataNoThread"));
  if (getData == nullptr)
    getData = ProcAs<GetDataFunction>(GetProcAddress(module, "HM_GetData"));
  if (getData == nullptr) {
    FreeLibrary(module);  // no way to read it: not the library we look for
    return false;
  }
  module_ = module;
  libraryPath_ = path;
  state_->getData = getData;
  setData_ = ProcAs<SetDataFunction>(GetProcAddress(module, "HM_SetData"));
  setDefault_ = GetProcAddress(module, "HM_SetDefault");

  for (size_t i = 0; i < kSensorCategoryCount; ++i) {
    int count = std::max(CheckedCount(getData(kSensorCategories[i], nullptr)), 0);
    callerSide_[i].Resize(static_cast<uint32_t>(count));
    state_->threadSide[i].package.Resize(static_cast<uint32_t>(count));
  }
  RefreshSensors();
  SaveSettings();
  loaded_ = true;
  return true;
}

void HardwareMonitor::ReadCategory(PollState& state, size_t index) {
  int category = kSensorCategories[index];
  int count = CheckedCount(state.getData(category, nullptr));
  if (count < 0)
    return;
  SafeSensorPackage& target = state.threadSide[index];
  size_t capacity;
  {
    std::lock_guard lock(target.lock);
    capacity = target.package.records.size();
  }
  std::vector<ProbeDataW> buffer(std::max(static_cast<size_t>(count), capacity), ProbeDataW{});
  if (!buffer.empty())
    state.getData(category, buffer.data());
  std::lock_guard lock(target.lock);
  std::copy_n(buffer.begin(), std::min(capacity, target.package.records.size()),
              target.package.records.begin());
}

bool HardwareMonitor::StartPolling() {
  // The event starts unsignalled, so that the first refresh hands out the first sample before the
  // thread can overwrite it; every refresh then asks for exactly one new sample.
  state_->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (state_->wake == nullptr)
    return false;
  thread_ = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, &HardwareMonitor::SensorPollThread, state_.get(), 0, nullptr));
  if (thread_ == nullptr) {
    CloseHandle(state_->wake);
    state_->wake = nullptr;
    return false;
  }
  return true;
}

void HardwareMonitor::StopPolling() {
  if (thread_ == nullptr)
    return;
  state_->stopping = true;
  SetEvent(state_->wake);
  if (WaitForSingleObject(thread_, kStopWaitMilliseconds) == WAIT_OBJECT_0) {
    CloseHandle(state_->wake);
    state_->wake = nullptr;
  } else {
    // The library keeps the thread inside a read. It may still write the thread's records and
    // signal its event, so they stay with it instead of being freed under it.
    state_.release();
  }
  CloseHandle(thread_);
  thread_ = nullptr;
}

unsigned __stdcall HardwareMonitor::SensorPollThread(void* raw) {
  PollState& state = *static_cast<PollState*>(raw);
  CoInitialize(nullptr);
  for (;;) {
    if (WaitForSingleObject(state.wake, INFINITE) != WAIT_OBJECT_0 || state.stopping)
      break;
    for (size_t i = 0; i < kSensorCategoryCount && !state.stopping; ++i)
      ReadCategory(state, i);
    {
      std::lock_guard lock(state.pollsLock);
      ++state.completedPolls;
    }
    state.pollsChanged.notify_all();
  }
  CoUninitialize();
  return 0;
}

void HardwareMonitor::RefreshSensors() {
  if (state_->getData == nullptr)
    return;
  if (thread_ == nullptr) {
    for (size_t i = 0; i < kSensorCategoryCount; ++i)
      ReadCategory(*state_, i);
    StartPolling();  // when it cannot start, the next refresh reads synchronously again
  }
  for (size_t i = 0; i < kSensorCategoryCount; ++i) {
    SafeSensorPackage& source = state_->threadSide[i];
    std::lock_guard lock(source.lock);
    callerSide_[i].records = source.package.records;
  }
  // A second value of 1 reads as 2 for every fan but the first and for every flow sensor.
  for (auto [category, first] : {std::pair{kFanCategory, size_t{1}}, {kWaterFlowCategory, 0}}) {
    std::vector<ProbeDataW>& records = callerSide_[IndexOfCategory(category)].records;
    for (size_t i = first; i < records.size(); ++i)
      if (records[i].second == 1)
        records[i].second = 2;
  }
  if (thread_ != nullptr)
    SetEvent(state_->wake);
}

void HardwareMonitor::SaveSettings() {
  for (SensorPackage& package : callerSide_) {
    for (size_t i = 0; i < package.records.size(); ++i) {
      const ProbeDataW& record = package.records[i];
      AppSensorData& saved = package.saved[i];
      saved.setting1 = record.setting1;
      saved.setting2 = record.setting2;
      saved.flags = record.flags;
      std::memcpy(saved.name, record.name, sizeof(saved.name));
    }
  }
}

void HardwareMonitor::WriteSettings() {
  for (size_t index = 0; index < kSensorCategoryCount; ++index) {
    SensorPackage& package = callerSide_[index];
    for (size_t i = 0; i < package.records.size(); ++i) {
      ProbeDataW& record = package.records[i];
      const AppSensorData& saved = package.saved[i];
      record.setting1 = saved.setting1;
      record.setting2 = saved.setting2;
      record.flags = saved.flags;
      std::memcpy(record.name, saved.name, sizeof(record.name));
    }
    SafeSensorPackage& target = state_->threadSide[index];
    std::lock_guard lock(target.lock);
    target.package.records = package.records;
    if (setData_ == nullptr || target.package.records.empty())
      continue;
    // The library reads as many records as it has sensors now; never more than were given.
    int count = CheckedCount(state_->getData(kSensorCategories[index], nullptr));
    if (count >= 0 && static_cast<size_t>(count) <= target.package.records.size())
      setData_(kSensorCategories[index], target.package.records.data());
  }
}

SensorPackage* HardwareMonitor::Package(int category) {
  size_t index = IndexOfCategory(category);
  return index < kSensorCategoryCount ? &callerSide_[index] : nullptr;
}

uint64_t HardwareMonitor::CompletedPolls() const {
  std::lock_guard lock(state_->pollsLock);
  return state_->completedPolls;
}

bool HardwareMonitor::WaitForPolls(uint64_t polls, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->pollsLock);
  return state_->pollsChanged.wait_for(lock, timeout,
                                       [&] { return state_->completedPolls >= polls; });
}

}  // namespace mirel
