// The upload client's text export of a 100,000-row telemetry database against the sqlite3 tool
// printing the same rows in list mode (`sqlite3 -list`), both in one run. Prints the ratio; the
// goal is at most 1.0 (the export at least as fast as the tool).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "file_status_controller.h"
#include "temp_machine.h"

namespace {

namespace fs = std::filesystem;

// Shared by the insert loop, both item counters and the closing printout, so the rates of the two
// benchmarks refer to the same rows.
constexpr int kRows = 100'000;

// Built on first use and held by a static pointer, so its destructor runs only through the delete
// in main; nothing may call this after that.
plat::testing::TempMachine& Machine() {
  static plat::testing::TempMachine* machine = new plat::testing::TempMachine;
  return *machine;
}

std::string Folder() {
  return Machine().Path("drive_c/Upload");
}

// One UserBehavior row per second of a few days, the columns the usage plug-in fills.
void MakeDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // The closing BEGIN leaves a transaction open until the COMMIT after the loop; without it each
  // insert would be a transaction of its own and filling the table far slower.
  sqlite3_exec(db,
               "CREATE TABLE UserBehavior(datetime TEXT, guid TEXT, model_name TEXT, freq "
               "INTEGER, Ventrix_Mode TEXT, usb_port_id TEXT, pid TEXT, vid TEXT, edid TEXT, "
               "mode TEXT, App_ID TEXT, GamesPlanet TEXT, BRISVEL_SKARN_Launch TEXT, "
               "GamesPlanet_Purchase TEXT, click_event TEXT, login_status TEXT, app_launched_key "
               "TEXT, lockrune TEXT, session TEXT, generic1 TEXT, generic2 TEXT, pp_status TEXT);"
               "BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  // ?1 is one parameter used four times, so a single integer bind fills the row: 125 gives the
  // time 1700000125, freq 5 (125 % 40), 'app-6' (125 % 17) and 's2' (integer 125 / 60). Columns
  // not listed stay NULL.
  sqlite3_prepare_v2(
      db,
      "INSERT INTO UserBehavior(datetime, guid, model_name, freq, Ventrix_Mode, "
      "pid, vid, mode, App_ID, click_event, session) VALUES "
      "(datetime(1700000000 + ?1, 'unixepoch'), '3F2504E0-4F89-11D3-9A0C-0305E82C3301',"
      " 'NUVEL Z790 GAMING', ?1 % 40, 'Balanced', '0x046D', '0xC52B', 'Game', "
      "'app-' || (?1 % 17), 'click', 's' || (?1 / 60))",
      -1, &insert, nullptr);
  for (int i = 0; i < kRows; ++i) {
    sqlite3_bind_int(insert, 1, i);
    sqlite3_step(insert);
    // SQLite refuses a new bind on a stepped statement until it is reset.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

const std::string& Database() {
  // The static initializer fills the database once, for whichever benchmark asks first; both ask
  // before their timed loop, so the filling is not measured.
  static const std::string path = [] {
    fs::create_directories(Folder());
    const std::string file = Folder() + "/bench.db";
    MakeDatabase(file);
    return file;
  }();
  return path;
}

void BM_TextExport(benchmark::State& state) {
  Database();
  telemetrylink::FileStatusController controller;
  controller.folder = "C:\\Upload\\";
  for (auto _ : state) {
    const std::string name = controller.TransferDB2TXT("bench.db", "C:\\Upload\\bench.db");
    benchmark::DoNotOptimize(name.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Sqlite3ToolList(benchmark::State& state) {
  // The output is discarded, so the tool pays for reading and formatting but not for storing the
  // text. Each pass also includes starting a shell and the tool.
  const std::string command =
      "sqlite3 -list '" + Database() + "' 'SELECT * FROM UserBehavior' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0)
      state.SkipWithError("the sqlite3 tool did not run");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// MinTime becomes part of the run name, and main looks the results up as "/min_time:2.000"; a
// change here has to be made in those keys too.
BENCHMARK(BM_TextExport)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Sqlite3ToolList)->Unit(benchmark::kMillisecond)->MinTime(2);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // A later run of the same name overwrites the earlier time. The times are per iteration in the
    // benchmark's own unit, so a ratio needs both registered with the same one.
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
  const double exportTime = reporter.times["BM_TextExport/min_time:2.000"];
  const double toolTime = reporter.times["BM_Sqlite3ToolList/min_time:2.000"];
  std::printf("rows: %d, text: %ju bytes\n", kRows,
              static_cast<uintmax_t>(fs::file_size(Folder() + "/bench.txt")));
  // Looking up an absent name in the map inserts 0, so this test also covers a tool benchmark that
  // was filtered out.
  if (toolTime > 0)
    std::printf("ratio text export / sqlite3 -list: %.2f (goal: at most 1.0)\n",
                exportTime / toolTime);
  benchmark::Shutdown();
  delete &Machine();
  return 0;
}
