// The maker's fan-calibration library TRN4FanCalibration.dll. A calibration run is outside what
// this machine simulates: every entry point only records that it was called, as one JSON line in
// the fan service's journal (<root>/fanservice/journal.jsonl), so that a test sees the call in
// order with the service's own writes:
//   {"op":"call","member":"TRN4FanCalibration.OptimizeFanForSwitchDualMode","args":[0,true],"hr":0}
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <nlohmann/json.hpp>

#include "plat/machine.h"
#include "win32.h"

namespace {

void Record(const char* entry, nlohmann::json arguments) {
  try {
    nlohmann::json line = {{"op", "call"},
                           {"member", std::string("TRN4FanCalibration.") + entry},
                           {"args", std::move(arguments)},
                           {"hr", 0}};
    std::string text = line.dump() + "\n";
    std::string root;
    if (!plat::FindMachineRoot(&root))
      return;
    std::string folder = root + "/fanservice";
    mkdir(folder.c_str(), 0755);
    int fd =
        open((folder + "/journal.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
      return;
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
  } catch (...) {
  }
}

}  // namespace

KOVO_EXPORT_C BOOL WINAPI Start() {
  Record("Start", nlohmann::json::array());
  return TRUE;
}

KOVO_EXPORT_C BOOL WINAPI Cancel() {
  Record("Cancel", nlohmann::json::array());
  return TRUE;
}

KOVO_EXPORT_C BOOL WINAPI OptimizeFan(int fanIndex) {
  Record("OptimizeFan", {fanIndex});
  return TRUE;
}

KOVO_EXPORT_C void WINAPI OptimizeFanForSwitchDualMode(int fanIndex, BOOL dualMode) {
  Record("OptimizeFanForSwitchDualMode", {fanIndex, dualMode != FALSE});
}
