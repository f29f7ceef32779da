// Period counters in the registry: the record's bytes, the delayed flush, expiry and reports,
// reset with carry-over, and what a damaged or doubled registration does.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>

#include "cycle_report_log.h"
#include "frame/zhf_identities.h"
#include "period_counters.h"
#include "plat/clock.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

constexpr const wchar_t* kName = L"VX_APP_Launch";
// The last part of the path repeats kName, so the helpers that open this key reach the entry that
// Register(UsageStorePluginId, kName) uses. Change both together.
constexpr const wchar_t* kKey =
    L"SOFTWARE\\KOVO\\BRISVEL SKARN Service\\CycleReport\\{65565C62-0C9E-4B2F-A811-CBCC729CA1CA}"
    L"\\VX_APP_Launch";

// Shared by all tests of this fixture, because Capture is a plain function that ignores its
// context argument. The constructor empties it, so a test sees only its own lines.
std::vector<std::wstring>& Lines() {
  static std::vector<std::wstring> lines;
  return lines;
}

// Puts the tag in parentheses before the text, which is why the expected lines start with
// "(CycleReport)".
void Capture(void*, uint32_t, const wchar_t* tag, const wchar_t* text) {
  Lines().push_back(std::wstring(L"(") + tag + L")" + text);
}

// Pins the calendar day and collects log lines around each test. The tests check the stores
// through the registry itself, with StoreRecord and StoredRecord, as well as through return
// values.
class PeriodCounters : public ::testing::Test {
 protected:
  PeriodCounters() {
    SetDay(kDay);
    Lines().clear();
    BindCycleReportLog(&Capture, this);
  }
  // Runs before the members are destroyed, so log and clock are released while the temporary
  // machine still exists. The log is unbound with the same pointer it was bound with.
  ~PeriodCounters() override {
    UnbindCycleReportLog(this);
    plat::ReleaseClock();
  }

  // Noon UTC of the given day number (the test machines keep UTC).
  static void SetDay(int32_t day) {
    // Widened before multiplying, since a 32-bit product would overflow from day 24856 on. Noon
    // keeps the date well away from midnight on either side.
    const int64_t seconds = static_cast<int64_t>(day) * 86400 + 43200;
    const time_t at = static_cast<time_t>(seconds);
    struct tm local {};
    localtime_r(&at, &local);
    SYSTEMTIME time{};
    // struct tm counts years from 1900 and months from 0, SYSTEMTIME uses the full year and months
    // from 1. Minutes and seconds stay zero.
    time.wYear = static_cast<WORD>(local.tm_year + 1900);
    time.wMonth = static_cast<WORD>(local.tm_mon + 1);
    time.wDay = static_cast<WORD>(local.tm_mday);
    time.wHour = static_cast<WORD>(local.tm_hour);
    plat::FixLocalTime(time);
  }

  // Ten seconds of quiet pass at once.
  void UseFakeClock(CycleReport& store) {
    // The wait returns at once and moves the steady clock on by the time asked for, from
    // milliseconds to nanoseconds: 10000 becomes 10000000000. Both functions capture the fixture,
    // so the store must not outlive it; the tests keep their stores as locals.
    store.SetClockForTests(
        [this](uint32_t milliseconds) {
          steady += static_cast<int64_t>(milliseconds) * 1000000;
          return false;
        },
        [this] { return steady.load(); });
  }

  // Returns an empty vector when the key does not exist, and then leaves lastChecked as the caller
  // set it.
  std::vector<BYTE> StoredRecord(DWORD* lastChecked = nullptr) {
    HKEY key = nullptr;
    std::vector<BYTE> bytes;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
      return bytes;
    DWORD size = 0;
    // Asked without a buffer first, to learn the size the vector needs.
    RegQueryValueExW(key, L"Record", nullptr, nullptr, nullptr, &size);
    bytes.resize(size);
    RegQueryValueExW(key, L"Record", nullptr, nullptr, bytes.data(), &size);
    if (lastChecked != nullptr) {
      DWORD dwordSize = sizeof(DWORD);
      RegQueryValueExW(key, L"LastChecked", nullptr, nullptr, reinterpret_cast<BYTE*>(lastChecked),
                       &dwordSize);
    }
    RegCloseKey(key);
    return bytes;
  }

  // Writes the record and its check day past any store, so a test can start from any age. It
  // returns void because ASSERT_EQ can only leave a void function; a failure ends this helper, not
  // the calling test.
  void StoreRecord(const KovoValueSet& record, DWORD lastChecked) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    uint32_t size = 0;
    auto bytes = record.SerializeToBuffer(&size);
    RegSetValueExW(key, L"Record", 0, REG_BINARY, bytes.get(), size);
    RegSetValueExW(key, L"LastChecked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&lastChecked),
                   sizeof(lastChecked));
    RegCloseKey(key);
  }

  bool Logged(const std::wstring& text) const {
    for (const std::wstring& line : Lines())
      if (line.find(text) != std::wstring::npos)
        return true;
    return false;
  }

  static constexpr int32_t kDay = 20441;
  plat::testing::TempMachine machine;
  // Fake steady time in nanoseconds. Atomic, so the wait may advance it on one thread while
  // another reads it.
  std::atomic<int64_t> steady{0};
};

}  // namespace

TEST_F(PeriodCounters, AFirstAccumulateIsWrittenOnceAfterTenQuietSecondsAsTheWorkedExample) {
  CycleReport store;
  UseFakeClock(store);
  ASSERT_EQ(DayNumber(), kDay);
  EXPECT_EQ(store.Register(UsageStorePluginId, kName), S_OK);
  EXPECT_TRUE(
      Logged(L"(CycleReport)Register - ({65565C62-0C9E-4B2F-A811-CBCC729CA1CA}\\VX_APP_Launch-7)No "
             L"record"));
  // A second registration of the same name in one store is refused, and the first one stays
  // usable, as the calls below show.
  EXPECT_EQ(store.Register(UsageStorePluginId, kName), E_FAIL);
  EXPECT_TRUE(
      Logged(L"Register - ({65565C62-0C9E-4B2F-A811-CBCC729CA1CA}\\VX_APP_Launch) Registered..."));

  EXPECT_EQ(store.Accumulate(UsageStorePluginId, kName, "QYV_KEY", 2), S_OK);
  // The log names the amount added and then the count before it, so "add 1 to 2" leaves 3.
  EXPECT_EQ(store.Accumulate(UsageStorePluginId, kName, "QYV_KEY", 1), S_OK);
  EXPECT_TRUE(
      Logged(L"(CycleReport)Accumulate - "
             L"({65565C62-0C9E-4B2F-A811-CBCC729CA1CA}\\VX_APP_Launch)QYV_KEY add 1 to 2"));
  // The write is delayed, so the registry is read only after this call.
  store.FinishPendingFlush();
  DWORD lastChecked = 0;
  const std::vector<BYTE> stored = StoredRecord(&lastChecked);
  // Compared byte for byte: a changed layout fails here even if the store could still read its own
  // output.
  const std::vector<BYTE> expected = {0x07, 'Q', 'Y',  'V', '_',  'K', 'E', 'Y', 0x20, 28,  0,
                                      0,    0,   0x07, 'D', 'e',  't', 'a', 'i', 'l',  's', 0x20,
                                      15,   0,   0,    0,   0x05, '2', '0', '4', '4',  '1', 0x02,
                                      4,    0,   0,    0,   3,    0,   0,   0};
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(lastChecked, static_cast<DWORD>(kDay));
  // Compares whole lines, not parts of them. Two Accumulate calls must end in a single flush.
  EXPECT_EQ(
      std::count(
          Lines().begin(), Lines().end(),
          L"(CycleReport)Flush - ({65565C62-0C9E-4B2F-A811-CBCC729CA1CA}\\VX_APP_Launch) done"),
      1);
  // A name that was never registered gets its own error code and no counter. The cast is needed
  // because the literal does not fit a signed HRESULT.
  EXPECT_EQ(store.Accumulate(UsageStorePluginId, L"Other", "ICON", 1),
            static_cast<HRESULT>(0xA0800006u));
}

TEST_F(PeriodCounters, ExpiredReportsCountTheLastPeriodAndResetCarriesTodayOver) {
  // The days are chosen around the edges of a seven-day period: one before it, its first and last
  // day, today, and a key that is no day number.
  KovoValueSet record;
  KovoValueSet* details = record.CreateChild("ICON")->CreateChild("Details");
  details->SetInt(std::to_string(kDay - 8), 4);
  details->SetInt(std::to_string(kDay - 7), 1);
  details->SetInt(std::to_string(kDay - 1), 2);
  details->SetInt(std::to_string(kDay), 5);
  details->SetInt("abc", 9);
  // Six days since the last check, one short of expiry; the same record is stored again below with
  // seven.
  StoreRecord(record, kDay - 6);

  CycleReport store;
  UseFakeClock(store);
  ASSERT_EQ(store.Register(UsageStorePluginId, kName), S_OK);
  EXPECT_TRUE(store.GetExpired().empty()) << "six days: not yet";
  StoreRecord(record, kDay - 7);
  // A new store, because the first one would refuse to register the name again.
  CycleReport seven;
  ASSERT_EQ(seven.Register(UsageStorePluginId, kName), S_OK);
  const std::vector<ExpiredReport> expired = seven.GetExpired();
  ASSERT_EQ(expired.size(), 1u);
  const KovoValueSet* icon = expired[0].report->GetChild("ICON");
  ASSERT_NE(icon, nullptr);
  // 4 + 1 + 2 + 9 = 16. Today's 5 is left out, as the day is not over.
  EXPECT_EQ(icon->GetInt("Total"), 16) << "letters-only days count in Total only";
  // 1 + 2 = 3, from kDay - 7 up to kDay - 1. The 4 of kDay - 8 lies before the period.
  EXPECT_EQ(icon->GetInt("TotalOfLastPeriod"), 3);
  EXPECT_FALSE(icon->GetChild("Details")->Contains(std::to_string(kDay)));

  EXPECT_EQ(seven.Reset(UsageStorePluginId, kName), S_OK);
  DWORD lastChecked = 0;
  // Read without FinishPendingFlush, so Reset has to have written the record before it returned.
  const std::vector<BYTE> bytes = StoredRecord(&lastChecked);
  KovoValueSet after;
  ASSERT_TRUE(after.Deserialize(bytes.data(), static_cast<int32_t>(bytes.size())));
  const KovoValueSet* kept = after.GetChild("ICON")->GetChild("Details");
  // Only today's entry survives; the key "abc" goes with the past days.
  EXPECT_EQ(kept->Count(), 1u);
  EXPECT_EQ(kept->GetInt(std::to_string(kDay)), 5);
  // The check day moves to today, so the entry is no longer expired and the next GetExpired is
  // empty.
  EXPECT_EQ(lastChecked, static_cast<DWORD>(kDay));
  EXPECT_TRUE(seven.GetExpired().empty());
}

TEST_F(PeriodCounters, DamagedEmptyAndFullRecords) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const BYTE damaged[] = {0x07, 'Q', 'Y', 'V', 0xFF};
  RegSetValueExW(key, L"Record", 0, REG_BINARY, damaged, sizeof(damaged));
  // Far past the seven days, so age alone cannot be why GetExpired reports nothing below.
  const DWORD old = kDay - 30;
  RegSetValueExW(key, L"LastChecked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old),
                 sizeof(old));
  RegCloseKey(key);

  CycleReport store;
  UseFakeClock(store);
  // Registration succeeds although the record cannot be read; the entry then counts from nothing.
  ASSERT_EQ(store.Register(UsageStorePluginId, kName), S_OK);
  EXPECT_TRUE(Logged(L"Deserialize record failed"));
  EXPECT_TRUE(store.GetExpired().empty());
  EXPECT_TRUE(Logged(L"No data... just update check time"));

  // A count at its field's limit stays there.
  EXPECT_EQ(
      store.Accumulate(UsageStorePluginId, kName, "ICON", std::numeric_limits<int32_t>::max()),
      S_OK);
  // Adding 5 to the largest int32_t must neither wrap to a negative count nor fail: the call still
  // returns S_OK.
  EXPECT_EQ(store.Accumulate(UsageStorePluginId, kName, "ICON", 5), S_OK);
  store.FinishPendingFlush();
  const std::vector<BYTE> bytes = StoredRecord();
  KovoValueSet stored;
  ASSERT_TRUE(stored.Deserialize(bytes.data(), static_cast<int32_t>(bytes.size())));
  EXPECT_EQ(stored.GetChild("ICON")->GetChild("Details")->GetInt(std::to_string(kDay)),
            std::numeric_limits<int32_t>::max());
}

TEST_F(PeriodCounters, SignedAmountsAddAndOnlyARealOverflowIsHeldAtTheEnd) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    const char* key;
    int32_t first;
    int32_t second;
    int32_t expected;
  };
  const Case cases[] = {
      {"ICON", 3, -1, 2},           {"QYV_KEY", 0, -1, -1},   {"UP", kMax - 1, 5, kMax},
      {"DOWN", kMin + 1, -5, kMin}, {"FULL", kMax, kMin, -1},
  };
  CycleReport store;
  UseFakeClock(store);
  ASSERT_EQ(store.Register(UsageStorePluginId, kName), S_OK);
  for (const Case& c : cases) {
    // As the launch command hands them over: the Int's 32 bits as an unsigned amount.
    store.Accumulate(UsageStorePluginId, kName, c.key, static_cast<uint32_t>(c.first));
    store.Accumulate(UsageStorePluginId, kName, c.key, static_cast<uint32_t>(c.second));
  }
  store.FinishPendingFlush();
  const std::vector<BYTE> bytes = StoredRecord();
  KovoValueSet record;
  ASSERT_TRUE(record.Deserialize(bytes.data(), static_cast<int32_t>(bytes.size())));
  for (const Case& c : cases) {
    const KovoValueSet* key = record.GetChild(c.key);
    ASSERT_NE(key, nullptr) << c.key;
    EXPECT_EQ(key->GetChild("Details")->GetInt(std::to_string(kDay)), c.expected) << c.key;
  }
}

// A process killed between the two registry writes of a flush: the next process neither loses
// a stored count nor reports a period twice.
TEST_F(PeriodCounters, AKillBetweenTheTwoWritesNeitherLosesACountNorReportsAPeriodTwice) {
  struct Case {
    const char* name;
    bool reportFirst;        // the flush is the reset after a report, else a delayed flush
    int32_t expiresOn;       // the day the next process reports
    int32_t lastPeriodThen;  // what that report counts
  };
  const Case cases[] = {
      {"the reset after a report", true, kDay + 7, 1},
      {"the flush after a count", false, kDay + 5, 5},
  };
  for (const Case& c : cases) {
    SetDay(kDay);
    KovoValueSet record;
    KovoValueSet* details = record.CreateChild("ICON")->CreateChild("Details");
    details->SetInt(std::to_string(kDay - 1), 4);
    details->SetInt(std::to_string(kDay), 1);
    StoreRecord(record, c.reportFirst ? kDay - 7 : kDay - 2);
    {
      CycleReport killed;
      UseFakeClock(killed);
      ASSERT_EQ(killed.Register(UsageStorePluginId, kName), S_OK);
      int writes = 0;
      killed.SetValueWriterForTests(
          [&writes](HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
            return ++writes == 1 ? RegSetValueExW(key, name, 0, type, data, size)
                                 : static_cast<LSTATUS>(ERROR_GEN_FAILURE);
          });
      if (c.reportFirst) {
        ASSERT_EQ(killed.GetExpired().size(), 1u) << c.name;
        killed.Reset(UsageStorePluginId, kName);
      } else {
        killed.Accumulate(UsageStorePluginId, kName, "QYV_KEY", 2);
        killed.FinishPendingFlush();
      }
      ASSERT_EQ(writes, 2) << c.name;
    }
    CycleReport next;
    UseFakeClock(next);
    ASSERT_EQ(next.Register(UsageStorePluginId, kName), S_OK);
    EXPECT_TRUE(next.GetExpired().empty()) << c.name << ": the period is not reported again";
    SetDay(c.expiresOn);
    const std::vector<ExpiredReport> expired = next.GetExpired();
    ASSERT_EQ(expired.size(), 1u) << c.name;
    EXPECT_EQ(expired[0].report->GetChild("ICON")->GetInt("TotalOfLastPeriod"), c.lastPeriodThen)
        << c.name;
  }
}

// A count inside the quiet window starts the ten seconds again from that count: the flush waits
// the rest of them and writes once, with both counts.
TEST_F(PeriodCounters, ACountInsideTheQuietWindowMakesTheFlushWaitTheRestOfItFromThatCount) {
  CycleReport store;
  ASSERT_EQ(store.Register(UsageStorePluginId, kName), S_OK);
  std::vector<uint32_t> waits;
  std::vector<bool> writtenAtWait;
  std::promise<void> inWindow, counted;
  store.SetClockForTests(
      [&](uint32_t milliseconds) {
        waits.push_back(milliseconds);
        writtenAtWait.push_back(!StoredRecord().empty());
        if (waits.size() == 1) {
          steady += 4000LL * 1000000;
          inWindow.set_value();
          counted.get_future().wait();
        } else {
          steady += static_cast<int64_t>(milliseconds) * 1000000;
        }
        return false;
      },
      [this] { return steady.load(); });
  ASSERT_EQ(store.Accumulate(UsageStorePluginId, kName, "QYV_KEY", 2), S_OK);
  inWindow.get_future().wait();
  ASSERT_EQ(store.Accumulate(UsageStorePluginId, kName, "ICON", 1), S_OK);
  steady += 6000LL * 1000000;
  counted.set_value();
  store.FinishPendingFlush();

  EXPECT_EQ(waits, (std::vector<uint32_t>{10000, 4000}));
  EXPECT_EQ(writtenAtWait, (std::vector<bool>{false, false}));
  const std::vector<BYTE> stored = StoredRecord();
  KovoValueSet record;
  ASSERT_TRUE(record.Deserialize(stored.data(), static_cast<int32_t>(stored.size())));
  const std::string today = std::to_string(kDay);
  EXPECT_EQ(record.GetChild("QYV_KEY")->GetChild("Details")->GetInt(today), 2);
  EXPECT_EQ(record.GetChild("ICON")->GetChild("Details")->GetInt(today), 1);
}
