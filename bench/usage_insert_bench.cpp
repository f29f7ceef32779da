// Rows per second through the usage plug-in's InsertData handler (the host program on an
// installed machine, its start-up subtracted) against a bare SQLite open, insert and close per row
// on a file in the same folder. Prints the ratio handler / bare.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRowsPerRun = 200;
constexpr const char* kFolder = "drive_c/ProgramData/KOVO/BRISVEL SKARN Service";
const std::string kPlugin =
    "C:\\Program Files\\KOVO\\BRISVEL SKARN Lite "
    "Service\\UsageInsightPlugin\\UsageInsightPlugin.dll";
// A typical input-usage row.
const std::string kValue =
    "'{\"Gaming\":\"0\",\"MS\":{\"Click_Value\":\"2\",\"dragmove_Value\":\"2\"},\"TP\":{\"Click_"
    "Value\":\"0\",\"dragmove_Value\":\"0\",\"multifingers_Value\":\"1\"},\"SoftKB_Act\":\"0\"}'";

// Runs a program to its end with its output discarded and returns its exit code, or -1 when a
// signal ended it. Taking the arguments by value gives execv writable strings that live as long as
// the pointers to them.
int RunQuietly(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    // Reached only when execv failed. _exit leaves without running the parent's exit handlers or
    // flushing its copied stdio buffers a second time.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Machine {
  std::string root;
  Machine() {
    std::string pattern = (fs::temp_directory_path() / "usage-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    fs::create_directories(root + "-work");
    // The host stand-in's answers, as machines/README.md names them; product line 4 is none of
    // the known lines, so no part number is asked of WMI per row.
    const nlohmann::json description = {
        {"host",
         {{"modelName", "M1"},
          {"systemDeviceUUID", "6F1C2B7E-4A0D-4E8B-9C52-3D7A91E0B4F6"},
          {"subBrand", 1},
          {"productLine", 4},
          {"biosYear", {{"type", 1}, {"year", 2023}}},
          {"uwpInfo", {{"Version", "1.2.3"}, {"PPRead", true}}}}}};
    std::ofstream(root + "-work/machine.json") << description.dump();
    const std::string kvmachine = std::string(KOVO_BUILD_DIR) + "/tools/kvmachine/kvmachine";
    RunQuietly({kvmachine, "init", root, "--from", root + "-work", "--force"});
    RunQuietly({kvmachine, "install", root, "--build", KOVO_BUILD_DIR});
  }
  ~Machine() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::remove_all(root + "-work", ignored);
  }
  // Rows stored in the live database, and rows sent to the handler.
  int64_t StoredRows() const {
    const std::string path = root + "/" + kFolder + "/BrisvelSkarn_v1.5.db";
    sqlite3* db = nullptr;
    int64_t rows = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* count = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM UserBehavior WHERE freq = 79", -1, &count,
                             nullptr) == SQLITE_OK &&
          sqlite3_step(count) == SQLITE_ROW)
        rows = sqlite3_column_int64(count, 0);
      sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return rows;
  }
  mutable int64_t sentRows = 0;

  double HostSeconds(int rows) const {
    std::vector<std::string> arguments = {
        root + "/drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service/zhfhost",
        "--machine",
        root,
        "--load",
        kPlugin + "@service",
        "--start",
        "--init"};
    for (int i = 0; i < rows; ++i) {
      arguments.push_back("--send");
      arguments.push_back(
          "Cmd=s:InsertData TableName=s:UserBehavior Count=i:2 Columns.0.Name=s:freq "
          "Columns.0.Value=s:79 Columns.1.Name=s:generic1 Columns.1.Value=s:" +
          kValue);
    }
    arguments.push_back("--uninit");
    const auto start = std::chrono::steady_clock::now();
    RunQuietly(arguments);
    sentRows += rows;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

// Built by whichever benchmark asks first and shared by both, so the installation happens once and
// outside the timed loops; it is removed at exit.
Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void BM_InsertDataHandler(benchmark::State& state) {
  const Machine& machine = TheMachine();
  for (auto _ : state) {
    const double empty = machine.HostSeconds(0);
    const double full = machine.HostSeconds(kRowsPerRun);
    // A 0.5 s empty run and a 2.5 s full run give (2.5 - 0.5) / 200 = 0.01 s, so one iteration
    // stands for one row and the item count below is the number of iterations.
    state.SetIterationTime((full - empty) / kRowsPerRun);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareOpenInsertClose(benchmark::State& state) {
  const std::string path = TheMachine().root + "/" + kFolder + "/bare.db";
  fs::create_directories(fs::path(path).parent_path());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE UserBehavior (datetime Datetime, guid Text, model_name Text, freq "
               "integer, generic1 text)",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // kValue brings its own single quotes, so it goes into the statement as a finished SQL text
  // literal.
  const std::string insert =
      "INSERT INTO UserBehavior (datetime, guid, model_name, freq, generic1) VALUES ('2026-01-02 "
      "03:04:05', '6F1C2B7E-4A0D-4E8B-9C52-3D7A91E0B4F6', 'M1', 79, " +
      kValue + ")";
  for (auto _ : state) {
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations());
}

// SetIterationTime counts only with UseManualTime. Three iterations already mean six host runs and
// 600 rows.
BENCHMARK(BM_InsertDataHandler)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareOpenInsertClose)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A ratio of rows that were never stored would measure refusals, not inserts.
  const int64_t stored = TheMachine().StoredRows();
  if (stored != TheMachine().sentRows) {
    std::fprintf(stderr, "usage_insert_bench: %lld of %lld rows sent are in the database\n",
                 static_cast<long long>(stored), static_cast<long long>(TheMachine().sentRows));
    benchmark::Shutdown();
    return 1;
  }
  double handler = 0, bare = 0;
  for (const auto& [name, time] : reporter.times) {
    if (name.rfind("BM_InsertDataHandler", 0) == 0)
      handler = time;
    if (name.rfind("BM_BareOpenInsertClose", 0) == 0)
      bare = time;
  }
  if (handler > 0)
    std::printf("ratio rows/s InsertData handler / bare open-insert-close: %.2f\n", bare / handler);
  benchmark::Shutdown();
  return 0;
}
