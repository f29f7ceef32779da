// WMI over the machine description: the demo machine's "SELECT * FROM Win32_Processor", each
// object's Name read as its callers read it, against walking the same instances in the parsed
// description (every member visited, texts made wide). Prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_machine.h"
#include "win32.h"

namespace {

// A file that cannot be opened yields an empty text, on which parse throws, so no benchmark runs
// on an empty description.
nlohmann::json DemoDescription() {
  std::ifstream file(KOVO_DEMO_MACHINE);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(text.str());
}

plat::testing::TempMachine& Machine() {
  static auto* machine = new plat::testing::TempMachine(DemoDescription());
  return *machine;
}

void BM_WmiProcessorQuery(benchmark::State& state) {
  // The machine has to stand before the first WMI call, which answers from its description.
  Machine();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IWbemLocator* locator = nullptr;
  CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                   reinterpret_cast<void**>(&locator));
  BSTR nameSpace = SysAllocString(L"ROOT\\CIMV2");
  BSTR language = SysAllocString(L"WQL");
  BSTR query = SysAllocString(L"SELECT * FROM Win32_Processor");
  size_t objects = 0;
  for (auto _ : state) {
    // Connecting is part of each pass, so the ratio covers a caller's path of connect, query, read
    // and release. The locator and the BSTRs are made once outside.
    IWbemServices* services = nullptr;
    locator->ConnectServer(nameSpace, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    IEnumWbemClassObject* enumerator = nullptr;
    services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                        nullptr, &enumerator);
    IWbemClassObject* object = nullptr;
    ULONG returned = 0;
    // One object at a time; after the last one Next returns WBEM_S_FALSE with returned at 0, which
    // ends the loop.
    while (enumerator->Next(WBEM_INFINITE, 1, &object, &returned) == WBEM_S_NO_ERROR &&
           returned == 1) {
      VARIANT name;
      VariantInit(&name);
      object->Get(L"Name", 0, &name, nullptr, nullptr);
      benchmark::DoNotOptimize(name.bstrVal);
      // Get hands over a BSTR that the caller owns, so it is freed here, and the object after it,
      // in each round.
      VariantClear(&name);
      object->Release();
      ++objects;
    }
    enumerator->Release();
    services->Release();
  }
  // Without objects the loop would have timed an empty query, so the run is marked as failed.
  if (objects == 0)
    state.SkipWithError("the demo machine answered no processor");
  SysFreeString(query);
  SysFreeString(language);
  SysFreeString(nameSpace);
  // Interfaces must be released before CoUninitialize closes COM on the thread.
  locator->Release();
  CoUninitialize();
}

void BM_WalkOfTheSameInstances(benchmark::State& state) {
  const nlohmann::json description = DemoDescription();
  // operator[] on a const json does not create missing keys; the demo description must hold this
  // path.
  const nlohmann::json& instances = description["wmi"]["ROOT\\CIMV2"]["Win32_Processor"];
  for (auto _ : state) {
    for (const nlohmann::json& instance : instances) {
      for (auto member = instance.begin(); member != instance.end(); ++member) {
        std::wstring key = plat::FromUtf8(member.key());
        benchmark::DoNotOptimize(key.data());
        if (member->is_string()) {
          std::wstring text = plat::FromUtf8(member->get_ref<const std::string&>());
          benchmark::DoNotOptimize(text.data());
        }
      }
    }
  }
}

BENCHMARK(BM_WmiProcessorQuery);
BENCHMARK(BM_WalkOfTheSameInstances);

// Records each time by name before the console prints it; main takes the ratio from this map after
// the runs.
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
  const double walk = reporter.times["BM_WalkOfTheSameInstances"];
  // A walk left out by --benchmark_filter reads as 0 here, because the map creates the missing
  // entry. Both benchmarks use the default unit, so 90,000 ns against 3,000 ns print 30.0.
  if (walk > 0) {
    std::printf("ratio Win32_Processor query / walk of its instances in parsed JSON: %.1f\n",
                reporter.times["BM_WmiProcessorQuery"] / walk);
  }
  benchmark::Shutdown();
  return 0;
}
