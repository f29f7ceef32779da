// One full "GetPnelLandingPageInfo" request through the host stand-in in process, on a demo
// machine laid out for the run, against the library calls that the request makes (PanelHwInfo's
// exports for dllType 2, the hardware monitor's entry point for dllType 0, each behind the same
// signer check) and against the value set's share of it (the request and reply encoded and
// decoded as the host and the frame do). Prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "frame/kovo_value_set.h"
#include "landing_machine.h"
#include "ratio_reporter.h"
#include "win32.h"
#include "zhfhost/host.h"

namespace {

struct Plugin {
  zhfhost::Host host{nullptr};
  zhfhost::LoadedPlugin* loaded = nullptr;
  Plugin() {
    Machine();
    if (host.Load(kBoardDeskFolder + L"\\BoardDesk.dll", ZHFSession::Service))
      loaded = host.Last();
  }
};

Plugin& BoardDesk() {
  static Plugin* plugin = new Plugin;  // outlives the benchmarks: the host frees it at exit
  return *plugin;
}

void Exchange(benchmark::State& state, int32_t dllType) {
  Plugin& plugin = BoardDesk();
  const KovoValueSet request = LandingRequest(dllType);
  // The first request of a run may start the hardware-monitor service; that is not measured.
  plugin.host.Send(plugin.loaded, request);
  size_t replyBytes = 0;
  for (auto _ : state) {
    zhfhost::ExchangeResult exchange = plugin.host.Send(plugin.loaded, request);
    if (exchange.result != 0) {
      state.SkipWithError("the request failed");
      break;
    }
    replyBytes = exchange.reply.size();
    benchmark::DoNotOptimize(exchange.reply.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(replyBytes);
}

void BM_Request_HardwareFacts(benchmark::State& state) {
  Exchange(state, 2);
}

void BM_Request_Temperatures(benchmark::State& state) {
  Exchange(state, 0);
}

// What the host and the frame do with the value set in one exchange: encode the request, decode
// it, encode the reply, decode it.
void ValueSetShare(benchmark::State& state, int32_t dllType) {
  Plugin& plugin = BoardDesk();
  const KovoValueSet request = LandingRequest(dllType);
  const zhfhost::ExchangeResult exchange = plugin.host.Send(plugin.loaded, request);
  KovoValueSet reply;
  reply.Deserialize(exchange.reply.data(), static_cast<int32_t>(exchange.reply.size()));
  for (auto _ : state) {
    uint32_t size = 0;
    std::shared_ptr<uint8_t[]> requestBytes = request.SerializeToBuffer(&size);
    KovoValueSet decodedRequest;
    decodedRequest.Deserialize(requestBytes.get(), static_cast<int32_t>(size));
    std::shared_ptr<uint8_t[]> replyBytes = reply.SerializeToBuffer(&size);
    KovoValueSet decodedReply;
    decodedReply.Deserialize(replyBytes.get(), static_cast<int32_t>(size));
    benchmark::DoNotOptimize(decodedReply.Count());
  }
}

void BM_ValueSet_HardwareFacts(benchmark::State& state) {
  ValueSetShare(state, 2);
}

void BM_ValueSet_Temperatures(benchmark::State& state) {
  ValueSetShare(state, 0);
}

void BM_LibraryCalls_HardwareFacts(benchmark::State& state) {
  PanelHwInfoCalls(state, kHardwareFactExports);
}

void BM_LibraryCalls_Temperatures(benchmark::State& state) {
  HardwareMonitorCalls(state);
}

BENCHMARK(BM_Request_HardwareFacts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryCalls_HardwareFacts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValueSet_HardwareFacts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Request_Temperatures)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryCalls_Temperatures)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValueSet_Temperatures)->Unit(benchmark::kMicrosecond);

void PrintRatios(RatioReporter& reporter, const char* source, const std::string& suffix) {
  const double request = reporter.times["BM_Request_" + suffix];
  const double calls = reporter.times["BM_LibraryCalls_" + suffix];
  const double valueSet = reporter.times["BM_ValueSet_" + suffix];
  if (request <= 0 || calls <= 0) {
    std::printf("%s: not measured\n", source);
    return;
  }
  std::printf("%s: ratio request / its library calls: %.2f (goal: 3 or less)\n", source,
              request / calls);
  std::printf("%s: value set's share of the request: %.2f %% (goal: under 5 %%)\n", source,
              100.0 * valueSet / request);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter, "dllType 2 (hardware facts)", "HardwareFacts");
  PrintRatios(reporter, "dllType 0 (temperatures)", "Temperatures");
  benchmark::Shutdown();
  return 0;
}
