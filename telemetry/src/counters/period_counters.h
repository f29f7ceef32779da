// Period counters: named counts per key and per day, kept in the registry and reported once per
// period. Bursts of changes are written once, ten seconds after the last of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame/kovo_value_set.h"
#include "win32/types.h"

// Whole days since 1970 (UTC) on the machine clock.
int32_t DayNumber();

struct ExpiredReport {
  std::shared_ptr<KovoValueSet> report;
  std::wstring name;
  GUID owner;
};

class CycleReport {
 public:
  // The delayed flush's wait: returns true when the store is going away. Tests replace the wait
  // and the monotonic clock so that ten seconds of quiet pass at once.
  using Wait = std::function<bool(uint32_t milliseconds)>;
  using SteadyClock = std::function<int64_t()>;

  CycleReport();
  ~CycleReport();
  CycleReport(const CycleReport&) = delete;
  CycleReport& operator=(const CycleReport&) = delete;

  HRESULT Register(const GUID& owner, const std::wstring& name);
  HRESULT Accumulate(const GUID& owner, const std::wstring& name, const std::string& key,
                     uint32_t amount);
  std::vector<ExpiredReport> GetExpired();
  HRESULT Reset(const GUID& owner, const std::wstring& name);
  void Flush();
  // Ends a pending delayed flush at once (it still writes); Start/Stop cycles use it.
  void FinishPendingFlush();

  void SetClockForTests(Wait wait, SteadyClock steady);
  // The registry write of one value; tests end the writes part-way, as a killed process would.
  using ValueWriter = std::function<LSTATUS(HKEY key, const wchar_t* name, DWORD type,
                                            const BYTE* data, DWORD size)>;
  void SetValueWriterForTests(ValueWriter writer);

 private:
  struct Entry {
    bool dirty = false;
    std::shared_ptr<KovoValueSet> record = std::make_shared<KovoValueSet>();
    int32_t lastChecked = 0;
    int32_t periodInDays = 7;
    std::wstring name;
    GUID owner{};
  };

  Entry* Find(const GUID& owner, const std::wstring& name);
  void FlushLocked();
  void DelayedFlush();
  bool WaitQuietly(uint32_t milliseconds);

  std::mutex m_lock;
  std::vector<Entry> m_entries;
  std::future<void> m_pendingFlush;
  std::atomic<int64_t> m_lastAccumulate{0};
  HANDLE m_finishEvent;
  Wait m_wait;
  SteadyClock m_steady;
  ValueWriter m_writeValue;
};

// The owner's registry form: the GUID in braces, upper-case; empty when it cannot be made.
std::wstring GuidToRegistryName(const GUID& owner);
