// The registry store with 10,000 values in one key: a warm query, a query after another process's
// write (which makes the store read the hive's change) and a write, against a warm query and
// against one SQLite row transaction measured in the same run. Prints the ratios.
#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

constexpr int kValues = 10'000;

plat::testing::TempMachine& Machine() {
  static auto* machine = [] {
    auto* made = new plat::testing::TempMachine;
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    for (DWORD i = 0; i < kValues; ++i)
      RegSetValueExW(key, (L"Value" + std::to_wstring(i)).c_str(), 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&i), sizeof(i));
    RegFlushKey(key);
    RegCloseKey(key);
    return made;
  }();
  return *machine;
}

HKEY OpenBench() {
  HKEY opened = nullptr;
  RegOpenKeyExW(HKEY_CURRENT_USER, L"Bench", 0, KEY_ALL_ACCESS, &opened);
  return opened;
}

HKEY BenchKey() {
  static HKEY key = [] {
    Machine();
    return OpenBench();
  }();
  return key;
}

// The same key reached through another path to the machine root: the process keeps a hive per
// path, so a write through it is, to BenchKey's copy, a write by another process.
HKEY OtherProcessKey() {
  static HKEY key = [] {
    const std::string alias = Machine().root() + ".other";
    symlink(Machine().root().c_str(), alias.c_str());
    setenv("KOVO_MACHINE", alias.c_str(), 1);
    HKEY opened = OpenBench();
    setenv("KOVO_MACHINE", Machine().root().c_str(), 1);
    return opened;
  }();
  return key;
}

DWORD Query(HKEY key) {
  DWORD number = 0, size = sizeof(number), type = 0;
  RegQueryValueExW(key, L"value7777", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
  return number;
}

void SetCounter(HKEY key, DWORD number) {
  RegSetValueExW(key, L"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                 sizeof(number));
}

void BM_RegistryWarmQuery(benchmark::State& state) {
  HKEY key = BenchKey();
  for (auto _ : state)
    benchmark::DoNotOptimize(Query(key));
}

// Only the query is timed; now and then the other writer folds the hive's log into its file, and
// the query then reads the whole hive again, as it would after another process did.
void BM_RegistryQueryAfterAnotherWrite(benchmark::State& state) {
  HKEY key = BenchKey();
  HKEY other = OtherProcessKey();
  DWORD number = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SetCounter(other, ++number);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Query(key));
  }
}

void BM_RegistrySetValue(benchmark::State& state) {
  HKEY key = BenchKey();
  DWORD number = 0;
  for (auto _ : state)
    SetCounter(key, ++number);
}

// The reference: one row replaced in its own transaction, in a database beside the hive.
void BM_SqliteRowTransaction(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(Machine().Path("bench.db").c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE IF NOT EXISTS v(name TEXT PRIMARY KEY, value INTEGER);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO v VALUES('Counter', ?)", -1, &statement, nullptr);
  int number = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_int(statement, 1, ++number);
    sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

BENCHMARK(BM_RegistryWarmQuery);
BENCHMARK(BM_RegistryQueryAfterAnotherWrite);
BENCHMARK(BM_RegistrySetValue);
BENCHMARK(BM_SqliteRowTransaction);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const char* measured, const char* reference) {
    const double below = reporter.times[reference];
    if (below > 0)
      std::printf("ratio %s: %.1f\n", what, reporter.times[measured] / below);
  };
  std::printf("values in the key: %d\n", kValues);
  ratio("query after another process's write / warm query", "BM_RegistryQueryAfterAnotherWrite",
        "BM_RegistryWarmQuery");
  ratio("RegSetValueExW / SQLite row transaction", "BM_RegistrySetValue",
        "BM_SqliteRowTransaction");
  benchmark::Shutdown();
  unlink((Machine().root() + ".other").c_str());
  return 0;
}
