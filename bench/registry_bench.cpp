// The registry store with 10,000 values in one key: a warm query, a query after another process's
// write (which makes the store read the hive again) and a write, against a warm query and against
// one SQLite row transaction measured in the same run. Prints the ratios.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_machine.h"
#include "win32.h"

namespace {

constexpr int kValues = 10'000;

plat::testing::TempMachine& Machine() {
  static auto* machine = [] {
    auto* made = new plat::testing::TempMachine;
    nlohmann::json values = nlohmann::json::object();
    for (int i = 0; i < kValues; ++i)
      values["Value" + std::to_string(i)] = {{"dword", i}};
    made->WriteFile("registry/HKCU.json",
                    nlohmann::json{{"keys", {{"Bench", {{"values", values}}}}}}.dump(2));
    return made;
  }();
  return *machine;
}

HKEY BenchKey() {
  static HKEY key = [] {
    Machine();
    HKEY opened = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, L"Bench", 0, KEY_ALL_ACCESS, &opened);
    return opened;
  }();
  return key;
}

DWORD Query(HKEY key) {
  DWORD number = 0, size = sizeof(number), type = 0;
  RegQueryValueExW(key, L"value7777", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
  return number;
}

void BM_RegistryWarmQuery(benchmark::State& state) {
  HKEY key = BenchKey();
  for (auto _ : state)
    benchmark::DoNotOptimize(Query(key));
}

// Another process's write moves the hive's change counter in its lock file; here the counter is
// moved by hand, so that only the reading again is measured.
void BM_RegistryQueryAfterAnotherWrite(benchmark::State& state) {
  HKEY key = BenchKey();
  const int lock = open(Machine().Path("registry/.HKCU.lock").c_str(), O_RDWR | O_CLOEXEC);
  uint64_t counter = 1'000'000;
  for (auto _ : state) {
    ++counter;
    if (pwrite(lock, &counter, sizeof(counter), 0) != sizeof(counter))
      state.SkipWithError("cannot move the change counter");
    benchmark::DoNotOptimize(Query(key));
  }
  close(lock);
}

void BM_RegistrySetValue(benchmark::State& state) {
  HKEY key = BenchKey();
  DWORD number = 0;
  for (auto _ : state) {
    ++number;
    RegSetValueExW(key, L"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof(number));
  }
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

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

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
  return 0;
}
