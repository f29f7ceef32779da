// What the landing-page benchmarks share: a demo machine with BoardDesk and the libraries it
// reads, the landing-page request, and the library calls that a request makes, measured bare as
// the reference that the request is set against.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "frame/kovo_value_set.h"

inline const std::wstring kBoardDeskFolder =
    L"C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\BoardDesk";

// A demo machine with BoardDesk and the libraries it reads, signed as kvmachine installs them,
// and KOVO_MACHINE pointed at it. Removed when the process exits.
struct LandingMachine {
  std::string scratch;
  bool laidOut = false;
  explicit LandingMachine(const std::string& program);
  ~LandingMachine();
  LandingMachine(const LandingMachine&) = delete;
  LandingMachine& operator=(const LandingMachine&) = delete;
};

// The one machine of the run, laid out on the first call; its scratch folder and its error line
// carry the program's name.
LandingMachine& Machine();

// "GetPnelLandingPageInfo" for one dllType (0 the temperatures, 2 the facts, 3 the motherboard
// check).
KovoValueSet LandingRequest(int32_t dllType);

// The ten text exports that the hardware facts read.
inline constexpr std::initializer_list<const char*> kHardwareFactExports = {
    "GetCPUName",   "GetGPUName",      "GetModelName",   "GetBIOSVersion", "GetDRAMMfr",
    "GetDRAMClock", "GetDRAMCapacity", "GetProductLine", "GetProductSKU",  "GetSubBrand"};

// The library calls of the facts or the motherboard check: the signer check of PanelHwInfo, then
// per export a checked load, one text export into a zeroed buffer as large as BoardDesk's, and
// the free.
void PanelHwInfoCalls(benchmark::State& state, std::initializer_list<const char*> exports);

// The library calls of the temperatures: the signer check of the hardware-monitor library, its
// five counts and one filled category.
void HardwareMonitorCalls(benchmark::State& state);
