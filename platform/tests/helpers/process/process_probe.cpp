// ProcessProbe.exe MODE [ARGS...]
//   record ARGS...  writes <KOVO_MACHINE>/child.json (its argv, the words of its own command line,
//                   KOVO_MACHINE, KOVO_PROBE_VALUE, KOVO_SERVICE, KOVO_SESSION and its folder)
//                   and exits with 42
//   exit N          exits with N
//   signal          ends itself with SIGTERM
//   hang            waits until it is terminated (and ends itself after two minutes)
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "win32.h"

namespace {

int Record(int argc, char** argv) {
  const char* machine = std::getenv("KOVO_MACHINE");
  if (machine == nullptr)
    return 99;
  nlohmann::json report;
  report["machine"] = machine;
  const char* probeValue = std::getenv("KOVO_PROBE_VALUE");
  report["probeValue"] = probeValue != nullptr ? probeValue : "";
  for (const char* name : {"KOVO_SERVICE", "KOVO_SESSION"}) {
    const char* value = std::getenv(name);
    report[name] = value != nullptr ? value : "";
  }
  char folder[PATH_MAX];
  report["cwd"] = getcwd(folder, sizeof(folder)) != nullptr ? folder : "";
  report["argv"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i)
    report["argv"].push_back(argv[i]);
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  report["commandLine"] = nlohmann::json::array();
  for (int i = 0; i < count; ++i)
    report["commandLine"].push_back(plat::ToUtf8(words[i]));
  LocalFree(words);
  std::ofstream(std::string(machine) + "/child.json") << report.dump();
  return 42;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "record")
    return Record(argc, argv);
  if (mode == "exit" && argc > 2)
    return std::atoi(argv[2]);
  if (mode == "signal")
    raise(SIGTERM);
  if (mode == "hang") {
    alarm(120);
    for (;;)
      pause();
  }
  return 2;
}
