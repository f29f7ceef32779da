// One full "GetPnelLandingPageInfo" request through the host stand-in in process, on a demo
// machine laid out for the run, against the library calls that the request makes (PanelHwInfo's
// exports for dllType 2, the hardware monitor's entry point for dllType 0, each behind the same
// signer check) and against the value set's share of it (the request and reply encoded and
// decoded as the host and the frame do). Prints the ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/kovo_value_set.h"
#include "frame/signer_check.h"
#include "win32.h"
#include "zhfhost/host.h"

namespace {

namespace fs = std::filesystem;

const std::wstring kFolder = L"C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\BoardDesk";

bool Run(const std::string& command) {
  const int status = std::system((command + " > /dev/null 2>&1").c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A demo machine with BoardDesk and the libraries it reads, signed as kvmachine installs them.
struct BenchMachine {
  std::string scratch;
  BenchMachine() {
    char pattern[] = "/tmp/landing-bench-XXXXXX";
    scratch = mkdtemp(pattern);
    const std::string root = scratch + "/machine";
    nlohmann::json table = {{"entries", nlohmann::json::array()}};
    for (const char* file :
         {"BoardDesk.dll", "PanelHwInfo.dll", "zzHMLib_x64.dll", "kvbexComSvc.exe"}) {
      std::string to = "C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\BoardDesk\\";
      if (std::string(file) == "kvbexComSvc.exe")
        to += "VMNT\\";
      table["entries"].push_back({{"file", file}, {"kind", "deliverable"}, {"to", to + file}});
    }
    std::ofstream(scratch + "/table.json") << table.dump();
    const std::string kvmachine = KVMACHINE_PROGRAM;
    if (!Run(kvmachine + " init '" + root + "' --from '" + KOVO_SOURCE_DIR + "/machines/demo'") ||
        !Run(kvmachine + " install '" + root + "' --build '" + KOVO_BUILD_DIR + "' --table '" +
             scratch + "/table.json'"))
      std::fprintf(stderr, "landing_page_bench: the machine could not be laid out\n");
    setenv("KOVO_MACHINE", root.c_str(), 1);
  }
  ~BenchMachine() {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }
};

BenchMachine& Machine() {
  static BenchMachine machine;
  return machine;
}

struct Plugin {
  zhfhost::Host host{nullptr};
  zhfhost::LoadedPlugin* loaded = nullptr;
  Plugin() {
    Machine();
    if (host.Load(kFolder + L"\\BoardDesk.dll", ZHFSession::Service))
      loaded = host.Last();
  }
};

Plugin& BoardDesk() {
  static Plugin* plugin = new Plugin;  // outlives the benchmarks: the host frees it at exit
  return *plugin;
}

KovoValueSet Request(int32_t dllType) {
  KovoValueSet request;
  request.SetWString("Cmd", L"GetPnelLandingPageInfo");
  request.SetInt("dllType", dllType);
  request.SetWString("dataType", dllType == 0 ? L"Temperatue" : L"All");
  return request;
}

void Exchange(benchmark::State& state, int32_t dllType) {
  Plugin& plugin = BoardDesk();
  const KovoValueSet request = Request(dllType);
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
  const KovoValueSet request = Request(dllType);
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

// The library calls of a dllType-2 request: the signer check of PanelHwInfo, then ten times a
// checked load, one text export into a zeroed buffer, and the free.
void BM_LibraryCalls_HardwareFacts(benchmark::State& state) {
  Machine();
  const std::wstring path = kFolder + L"\\PanelHwInfo.dll";
  static const char* const kExports[] = {
      "GetCPUName",   "GetGPUName",      "GetModelName",   "GetBIOSVersion", "GetDRAMMfr",
      "GetDRAMClock", "GetDRAMCapacity", "GetProductLine", "GetProductSKU",  "GetSubBrand"};
  for (auto _ : state) {
    SignatureInfo info{};
    benchmark::DoNotOptimize(VerifyFileSignature(path.c_str(), &info));
    FreeSignatureInfo(&info);
    for (const char* name : kExports) {
      HMODULE module = LoadKOVOSignedLibrary(path.c_str());
      if (module == nullptr) {
        state.SkipWithError("PanelHwInfo does not load");
        return;
      }
      char text[4096] = {};
      if (auto get = ProcAs<void (*)(char*)>(GetProcAddress(module, name)))
        get(text);
      benchmark::DoNotOptimize(text[0]);
      FreeLibrary(module);
    }
  }
}

// The library calls of a dllType-0 request on the temperatures: the signer check of the
// hardware-monitor library, its five counts and one filled category.
void BM_LibraryCalls_Temperatures(benchmark::State& state) {
  Machine();
  const std::wstring path = kFolder + L"\\zzHMLib_x64.dll";
  HMODULE module = LoadKOVOSignedLibrary(path.c_str());
  auto getData = ProcAs<int32_t (*)(int32_t, void*)>(GetProcAddress(module, "HM_GetData2"));
  if (getData == nullptr) {
    state.SkipWithError("the hardware-monitor library does not load");
    return;
  }
  std::vector<uint8_t> records;
  for (auto _ : state) {
    SignatureInfo info{};
    benchmark::DoNotOptimize(VerifyFileSignature(path.c_str(), &info));
    FreeSignatureInfo(&info);
    int32_t temperatures = 0;
    for (int32_t category : {1, 2, 3, 4, 14}) {
      const int32_t count = getData(category, nullptr);
      if (category == 3)
        temperatures = count;
    }
    records.assign(static_cast<size_t>(temperatures > 0 ? temperatures : 0) * 136, 0);
    getData(3, records.data());
    benchmark::DoNotOptimize(records.data());
  }
}

BENCHMARK(BM_Request_HardwareFacts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryCalls_HardwareFacts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValueSet_HardwareFacts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Request_Temperatures)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryCalls_Temperatures)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValueSet_Temperatures)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred)
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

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
