#include "period_counters.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>

#include "cycle_report_log.h"
#include "text_conversion.h"
#include "win32.h"

namespace {

constexpr const wchar_t* kTag = L"CycleReport";
constexpr HRESULT kNotRegistered = static_cast<HRESULT>(0xA0800006u);
constexpr uint32_t kQuietMs = 10000;

std::wstring KeyPath(const GUID& owner, const std::wstring& name) {
  return std::wstring(L"SOFTWARE\\KOVO\\BRISVEL SKARN Service\\CycleReport\\") +
         GuidToRegistryName(owner) + L"\\" + name;
}

KovoValueSet* ChildOrNew(KovoValueSet* set, const std::string& key) {
  KovoValueSet* child = set->GetChild(key);
  return child != nullptr ? child : set->CreateChild(key);
}

bool IntOf(const KovoValueSet& set, const std::string& key, int32_t* value) {
  const ZHFValue* found = set.GetValue(key);
  return found != nullptr && found->ReadInt(value);
}

// A day key as strtol reads it: leading blanks, an optional sign, digits; trailing text ignored.
bool ParseDay(const std::string& key, int32_t* day) {
  const char* text = key.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    return false;
  *day = static_cast<int32_t>(value);
  return true;
}

}  // namespace

int32_t DayNumber() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const uint64_t units = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr uint64_t kEpochUnits = 116444736000000000ULL;
  const uint64_t since1970 = units > kEpochUnits ? units - kEpochUnits : 0;
  return static_cast<int32_t>(since1970 / 36000000000ULL / 24);
}

std::wstring GuidToRegistryName(const GUID& owner) {
  wchar_t text[64] = {0};
  return StringFromGUID2(owner, text, 64) > 0 ? std::wstring(text) : std::wstring();
}

// The quiet time runs on the machine clock, as every wait of the plug-in does.
CycleReport::CycleReport() : m_finishEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  m_wait = [this](uint32_t milliseconds) { return WaitQuietly(milliseconds); };
  m_steady = [] { return static_cast<int64_t>(GetTickCount64()) * 1000000; };
  m_writeValue = [](HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
    return RegSetValueExW(key, name, 0, type, data, size);
  };
}

CycleReport::~CycleReport() {
  FinishPendingFlush();
  if (m_finishEvent != nullptr)
    CloseHandle(m_finishEvent);
}

void CycleReport::SetClockForTests(Wait wait, SteadyClock steady) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_wait = std::move(wait);
  m_steady = std::move(steady);
}

void CycleReport::SetValueWriterForTests(ValueWriter writer) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_writeValue = std::move(writer);
}

CycleReport::Entry* CycleReport::Find(const GUID& owner, const std::wstring& name) {
  for (Entry& entry : m_entries)
    if (entry.owner == owner && entry.name == name)
      return &entry;
  return nullptr;
}

HRESULT CycleReport::Register(const GUID& owner, const std::wstring& name) {
  std::lock_guard<std::mutex> guard(m_lock);
  const std::wstring ownerText = GuidToRegistryName(owner);
  if (Find(owner, name) != nullptr) {
    CycleReportLog(3, kTag, L"Register - (%s\\%s) Registered...", ownerText.c_str(), name.c_str());
    return E_FAIL;
  }
  Entry entry;
  entry.owner = owner;
  entry.name = name;
  const std::wstring path = KeyPath(owner, name);
  HKEY key = nullptr;
  DWORD lastChecked = 0;
  DWORD size = sizeof(lastChecked);
  bool read = false;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    read = RegQueryValueExW(key, L"LastChecked", nullptr, nullptr,
                            reinterpret_cast<BYTE*>(&lastChecked), &size) == ERROR_SUCCESS &&
           size == sizeof(lastChecked);
    RegCloseKey(key);
  }
  entry.lastChecked = read ? static_cast<int32_t>(lastChecked) : DayNumber();

  bool haveRecord = false;
  std::vector<BYTE> bytes;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD recordSize = 0;
    if (RegQueryValueExW(key, L"Record", nullptr, nullptr, nullptr, &recordSize) == ERROR_SUCCESS) {
      bytes.resize(recordSize);
      haveRecord = RegQueryValueExW(key, L"Record", nullptr, nullptr, bytes.data(), &recordSize) ==
                   ERROR_SUCCESS;
      bytes.resize(recordSize);
    }
    RegCloseKey(key);
  }
  if (!haveRecord) {
    CycleReportLog(6, kTag, L"Register - (%s\\%s-%d)No record", ownerText.c_str(), name.c_str(),
                   entry.periodInDays);
  } else if (!entry.record->Deserialize(bytes.data(), static_cast<int32_t>(bytes.size()))) {
    CycleReportLog(3, kTag, L"Register - (%s\\%s-%d)Deserialize record failed", ownerText.c_str(),
                   name.c_str(), entry.periodInDays);
  } else {
    CycleReportLog(6, kTag, L"Register - (%s\\%s-%d)record:%s", ownerText.c_str(), name.c_str(),
                   entry.periodInDays, entry.record->ToString().c_str());
  }
  CycleReportLog(6, kTag, L"Registered - (%s\\%s-%d): last checked:%d", ownerText.c_str(),
                 name.c_str(), entry.periodInDays, entry.lastChecked);
  m_entries.push_back(std::move(entry));
  return S_OK;
}

HRESULT CycleReport::Accumulate(const GUID& owner, const std::wstring& name, const std::string& key,
                                uint32_t amount) {
  std::lock_guard<std::mutex> guard(m_lock);
  Entry* entry = Find(owner, name);
  if (entry == nullptr) {
    CycleReportLog(3, kTag, L"Accumulate - (%s\\%s)Not found", GuidToRegistryName(owner).c_str(),
                   name.c_str());
    return kNotRegistered;
  }
  KovoValueSet* details = ChildOrNew(ChildOrNew(entry->record.get(), key), "Details");
  const std::string today = std::to_string(DayNumber());
  int32_t previous = 0;
  if (!IntOf(*details, today, &previous))
    previous = 0;
  // The amount is a signed count carried in 32 bits, so a correction of -1 takes one away. A sum
  // that would pass the field's range stays at its end instead of wrapping around.
  const int64_t sum = static_cast<int64_t>(previous) + static_cast<int32_t>(amount);
  details->SetInt(today,
                  static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                           std::numeric_limits<int32_t>::max())));
  CycleReportLog(6, kTag, L"Accumulate - (%s\\%s)%s add %d to %d",
                 GuidToRegistryName(owner).c_str(), name.c_str(), WideOfAnsi(key).c_str(),
                 static_cast<int>(amount), previous);
  entry->dirty = true;
  m_lastAccumulate = m_steady();
  if (!m_pendingFlush.valid() ||
      m_pendingFlush.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
    m_pendingFlush = std::async(std::launch::async, [this] { DelayedFlush(); });
  return S_OK;
}

bool CycleReport::WaitQuietly(uint32_t milliseconds) {
  return m_finishEvent == nullptr ||
         WaitForSingleObject(m_finishEvent, milliseconds) == WAIT_OBJECT_0;
}

void CycleReport::DelayedFlush() {
  Wait wait;
  SteadyClock steady;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    wait = m_wait;
    steady = m_steady;
  }
  int64_t remaining = kQuietMs;
  while (remaining > 0) {
    if (wait(static_cast<uint32_t>(remaining)))
      break;
    const int64_t elapsed = (steady() - m_lastAccumulate.load()) / 1000000;
    remaining = static_cast<int64_t>(kQuietMs) - elapsed;
  }
  Flush();
}

void CycleReport::FinishPendingFlush() {
  std::future<void> pending;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    pending = std::move(m_pendingFlush);
  }
  if (!pending.valid())
    return;
  if (m_finishEvent != nullptr)
    SetEvent(m_finishEvent);
  pending.wait();
  if (m_finishEvent != nullptr)
    ResetEvent(m_finishEvent);
}

std::vector<ExpiredReport> CycleReport::GetExpired() {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<ExpiredReport> expired;
  const int32_t today = DayNumber();
  for (Entry& entry : m_entries) {
    if (static_cast<uint32_t>(entry.lastChecked) + static_cast<uint32_t>(entry.periodInDays) >
        static_cast<uint32_t>(today))
      continue;
    const std::wstring ownerText = GuidToRegistryName(entry.owner);
    if (entry.record->Empty()) {
      CycleReportLog(6, kTag, L"GetExpired - (%s\\%s)No data... just update check time",
                     ownerText.c_str(), entry.name.c_str());
      entry.lastChecked = today;
      continue;
    }
    auto copy = std::make_shared<KovoValueSet>(*entry.record);
    copy->ResetCursor();
    std::string key;
    ZHFValue* value = nullptr;
    while (copy->NextEntry(&key, &value)) {
      KovoValueSet* keySet = value->GetChildSet();
      if (value->GetType() != ZHFValueType::Child || keySet == nullptr)
        continue;
      KovoValueSet* details = keySet->GetChild("Details");
      if (details == nullptr) {
        CycleReportLog(3, kTag, L"GetExpired - (%s\\%s)No details", ownerText.c_str(),
                       entry.name.c_str());
        continue;
      }
      int32_t ignored = 0;
      if (IntOf(*details, std::to_string(today), &ignored))
        details->RemoveKey(std::to_string(today));
      int64_t total = 0, lastPeriod = 0;
      details->ResetCursor();
      std::string dayKey;
      ZHFValue* dayValue = nullptr;
      while (details->NextEntry(&dayKey, &dayValue)) {
        int32_t count = 0;
        if (!dayValue->ReadInt(&count))
          continue;
        total += count;
        int32_t day = 0;
        if (!ParseDay(dayKey, &day))
          continue;
        if (static_cast<uint32_t>(today - entry.periodInDays) <= static_cast<uint32_t>(day) &&
            static_cast<uint32_t>(day) < static_cast<uint32_t>(today))
          lastPeriod += count;
      }
      keySet->SetInt("Total", static_cast<int32_t>(total));
      keySet->SetInt("TotalOfLastPeriod", static_cast<int32_t>(lastPeriod));
    }
    expired.push_back({copy, entry.name, entry.owner});
  }
  return expired;
}

HRESULT CycleReport::Reset(const GUID& owner, const std::wstring& name) {
  std::lock_guard<std::mutex> guard(m_lock);
  Entry* entry = Find(owner, name);
  if (entry == nullptr) {
    CycleReportLog(3, kTag, L"Reset - (%s\\%s)Not found", GuidToRegistryName(owner).c_str(),
                   name.c_str());
    return kNotRegistered;
  }
  const int32_t today = DayNumber();
  const std::string todayKey = std::to_string(today);
  entry->record->ResetCursor();
  std::string key;
  ZHFValue* value = nullptr;
  while (entry->record->NextEntry(&key, &value)) {
    KovoValueSet* keySet = value->GetChildSet();
    KovoValueSet* details = keySet != nullptr ? keySet->GetChild("Details") : nullptr;
    if (details == nullptr)
      continue;
    int32_t count = 0;
    if (!IntOf(*details, todayKey, &count))
      count = 0;
    details->Clear();
    if (count > 0)
      details->SetInt(todayKey, count);
  }
  entry->lastChecked = today;
  entry->dirty = true;
  CycleReportLog(6, kTag, L"Reset - (%s\\%s) reset", GuidToRegistryName(owner).c_str(),
                 name.c_str());
  FlushLocked();
  return S_OK;
}

void CycleReport::Flush() {
  std::lock_guard<std::mutex> guard(m_lock);
  FlushLocked();
}

void CycleReport::FlushLocked() {
  for (Entry& entry : m_entries) {
    if (!entry.dirty)
      continue;
    uint32_t size = 0;
    const std::shared_ptr<uint8_t[]> bytes = entry.record->SerializeToBuffer(&size);
    if (size == 0 || !bytes)
      continue;
    const std::wstring path = KeyPath(entry.owner, entry.name);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
      continue;
    // The period start goes first: a process that dies between the two writes leaves the old
    // record under the new start, whose days before it fall outside the next period (but for
    // today's, which a reset carries over anyway), so nothing is lost and no period is reported
    // twice. The other order would leave the old start and report the same period again.
    const DWORD lastChecked = static_cast<DWORD>(entry.lastChecked);
    const bool written =
        m_writeValue(key, L"LastChecked", REG_DWORD, reinterpret_cast<const BYTE*>(&lastChecked),
                     sizeof(lastChecked)) == ERROR_SUCCESS &&
        m_writeValue(key, L"Record", REG_BINARY, bytes.get(), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!written)
      continue;
    CycleReportLog(6, kTag, L"Flush - (%s\\%s) done", GuidToRegistryName(entry.owner).c_str(),
                   entry.name.c_str());
    entry.dirty = false;
  }
}
