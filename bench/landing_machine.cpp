#include "landing_machine.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/signer_check.h"
#include "win32.h"

namespace {

// Room for a text export: BoardDesk's own buffer size, so that the reference zeroes what the
// request zeroes.
constexpr size_t kTextBufferBytes = 4096;

bool Run(const std::string& command) {
  const int status = std::system((command + " > /dev/null 2>&1").c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CheckSigner(const std::wstring& path) {
  SignatureInfo info{};
  const bool trusted = VerifyFileSignature(path.c_str(), &info) && IsKOVOSignerName(info.subject);
  FreeSignatureInfo(&info);
  return trusted;
}

}  // namespace

LandingMachine::LandingMachine(const std::string& program) {
  std::string pattern = "/tmp/" + program + "-XXXXXX";
  scratch = mkdtemp(pattern.data());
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
  laidOut =
      Run(kvmachine + " init '" + root + "' --from '" + KOVO_SOURCE_DIR + "/machines/demo'") &&
      Run(kvmachine + " install '" + root + "' --build '" + KOVO_BUILD_DIR + "' --table '" +
          scratch + "/table.json'");
  if (!laidOut)
    std::fprintf(stderr, "%s: the machine could not be laid out\n", program.c_str());
  setenv("KOVO_MACHINE", root.c_str(), 1);
}

LandingMachine::~LandingMachine() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

LandingMachine& Machine() {
  static LandingMachine machine(program_invocation_short_name);
  return machine;
}

KovoValueSet LandingRequest(int32_t dllType) {
  KovoValueSet request;
  request.SetWString("Cmd", L"GetPnelLandingPageInfo");
  request.SetInt("dllType", dllType);
  request.SetWString("dataType", dllType == 0 ? L"Temperatue" : L"All");
  return request;
}

void PanelHwInfoCalls(benchmark::State& state, std::initializer_list<const char*> exports) {
  Machine();
  const std::wstring path = kBoardDeskFolder + L"\\PanelHwInfo.dll";
  for (auto _ : state) {
    if (!CheckSigner(path)) {
      state.SkipWithError("PanelHwInfo's signer check failed");
      return;
    }
    for (const char* name : exports) {
      HMODULE module = LoadKOVOSignedLibrary(path.c_str());
      if (module == nullptr) {
        state.SkipWithError("PanelHwInfo does not load");
        return;
      }
      char text[kTextBufferBytes] = {};
      if (auto get = ProcAs<void (*)(char*)>(GetProcAddress(module, name)))
        get(text);
      benchmark::DoNotOptimize(text[0]);
      FreeLibrary(module);
    }
  }
}

void HardwareMonitorCalls(benchmark::State& state) {
  Machine();
  const std::wstring path = kBoardDeskFolder + L"\\zzHMLib_x64.dll";
  HMODULE module = LoadKOVOSignedLibrary(path.c_str());
  auto getData = ProcAs<int32_t (*)(int32_t, void*)>(GetProcAddress(module, "HM_GetData2"));
  if (getData == nullptr) {
    state.SkipWithError("the hardware-monitor library does not load");
    return;
  }
  std::vector<uint8_t> records;
  for (auto _ : state) {
    if (!CheckSigner(path)) {
      state.SkipWithError("the hardware-monitor library's signer check failed");
      return;
    }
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
  FreeLibrary(module);
}
