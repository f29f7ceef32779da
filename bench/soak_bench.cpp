// A host that runs for weeks: BoardDesk answers the landing-page request 2,000 times for each of
// the hardware facts (dllType 2), the temperatures (dllType 0) and the motherboard check
// (dllType 3), on a demo machine laid out for the run. Each kind runs in a process of its own, so
// that its peak memory is its own: every request must answer 0, then the peak memory after 2,000
// requests is set against the peak after the first 200. Then the time of one request is measured
// against the library calls that it makes (each signer check and checked load included).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/kovo_value_set.h"
#include "landing_machine.h"
#include "ratio_reporter.h"
#include "win32.h"
#include "zhfhost/host.h"

namespace {

constexpr int kFirstRequests = 200;
constexpr int kAllRequests = 2000;
constexpr double kGoalKilobytesPerRequest = 0.1;

struct Kind {
  int32_t dllType;
  const char* name;
};
constexpr Kind kKinds[] = {{2, "HardwareFacts"}, {0, "Temperatures"}, {3, "MotherboardCheck"}};

// BoardDesk in the user's instance, initialised and started as the host service runs it. The
// host keeps none of its printed lines: a run of weeks would hold them all.
struct Plugin {
  zhfhost::Host host{nullptr};
  zhfhost::LoadedPlugin* loaded = nullptr;
  Plugin() {
    Machine();
    host.KeepOnlyLinesWith({});
    if (host.Load(kBoardDeskFolder + L"\\BoardDesk.dll", ZHFSession::UserSession)) {
      loaded = host.Last();
      host.Initialize();
      host.Start();
    }
  }
};

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The soak of one kind, in this (child) process. The exit code says whether every request
// answered 0.
int Soak(const Kind& kind) {
  long afterFirst = 0;
  int failed = 0;
  HRESULT firstFailure = 0;
  {
    Plugin plugin;
    if (plugin.loaded == nullptr) {
      std::printf("dllType %d: BoardDesk did not load\n", kind.dllType);
      return 1;
    }
    const KovoValueSet request = LandingRequest(kind.dllType);
    // The first request may find the hardware-monitor service not running yet and start it; its
    // answer is not counted, and the 2,000 that follow must all answer 0.
    plugin.host.Send(plugin.loaded, request);
    for (int i = 1; i <= kAllRequests; ++i) {
      const HRESULT result = plugin.host.Send(plugin.loaded, request).result;
      if (result != 0 && failed++ == 0)
        firstFailure = result;
      if (i == kFirstRequests)
        afterFirst = PeakKilobytes();
    }
  }
  const long afterAll = PeakKilobytes();
  if (failed != 0) {
    std::printf("dllType %d (%s): %d of %d requests did not answer 0 (the first: 0x%08X)\n",
                kind.dllType, kind.name, failed, kAllRequests, static_cast<uint32_t>(firstFailure));
    return 1;
  }
  const double perRequest =
      static_cast<double>(afterAll - afterFirst) / (kAllRequests - kFirstRequests);
  std::printf(
      "dllType %d (%s): %d requests answered 0; peak memory %.1f MB after %d, %.1f MB after %d: "
      "growth %.3f KB per request (goal: under %.1f)%s\n",
      kind.dllType, kind.name, kAllRequests, afterFirst / 1024.0, kFirstRequests, afterAll / 1024.0,
      kAllRequests, perRequest, kGoalKilobytesPerRequest,
      perRequest < kGoalKilobytesPerRequest ? "" : "  ** over the goal **");
  return 0;
}

// Each kind in a child process forked before anything is loaded, so that no thread is copied.
bool SoakEachKind(int only) {
  bool answered = true;
  for (const Kind& kind : kKinds) {
    if (only >= 0 && kind.dllType != only)
      continue;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      const int code = Soak(kind);
      std::fflush(stdout);
      _exit(code);  // the parent's exit handlers (the machine's removal) are not the child's
    }
    int status = 0;
    answered = answered && child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
  }
  return answered;
}

Plugin& BoardDesk() {
  static Plugin* plugin = new Plugin;  // outlives the benchmarks: the host frees it at exit
  return *plugin;
}

void BM_Request(benchmark::State& state, int32_t dllType) {
  Plugin& plugin = BoardDesk();
  const KovoValueSet request = LandingRequest(dllType);
  plugin.host.Send(plugin.loaded, request);  // may start the hardware-monitor service
  for (auto _ : state) {
    zhfhost::ExchangeResult exchange = plugin.host.Send(plugin.loaded, request);
    if (exchange.result != 0) {
      state.SkipWithError("the request failed");
      break;
    }
    benchmark::DoNotOptimize(exchange.reply.data());
  }
}

void BM_LibraryCalls_HardwareFacts(benchmark::State& state) {
  PanelHwInfoCalls(state, kHardwareFactExports);
}

void BM_LibraryCalls_MotherboardCheck(benchmark::State& state) {
  PanelHwInfoCalls(state, {"GetProductLine"});
}

void BM_LibraryCalls_Temperatures(benchmark::State& state) {
  HardwareMonitorCalls(state);
}

BENCHMARK_CAPTURE(BM_Request, HardwareFacts, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryCalls_HardwareFacts)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Request, Temperatures, 0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryCalls_Temperatures)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Request, MotherboardCheck, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryCalls_MotherboardCheck)->Unit(benchmark::kMillisecond);

void PrintRatio(RatioReporter& reporter, const Kind& kind) {
  const double request = reporter.times[std::string("BM_Request/") + kind.name];
  const double calls = reporter.times[std::string("BM_LibraryCalls_") + kind.name];
  if (request <= 0 || calls <= 0) {
    std::printf("dllType %d (%s): time not measured\n", kind.dllType, kind.name);
    return;
  }
  std::printf("dllType %d (%s): %.2f ms per request, %.2f ms of library calls: ratio %.2f\n",
              kind.dllType, kind.name, request, calls, request / calls);
}

}  // namespace

int main(int argc, char** argv) {
  // --soak_only=N soaks the one dllType N (the time benchmarks take --benchmark_filter).
  int only = -1;
  if (argc > 1 && std::string(argv[1]).rfind("--soak_only=", 0) == 0) {
    only = std::atoi(argv[1] + std::strlen("--soak_only="));
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  benchmark::Initialize(&argc, argv);
  if (!Machine().laidOut)
    return 1;
  if (!SoakEachKind(only)) {
    std::printf("soak_bench: a soak failed; no time is measured\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Kind& kind : kKinds)
    PrintRatio(reporter, kind);
  benchmark::Shutdown();
  return 0;
}
