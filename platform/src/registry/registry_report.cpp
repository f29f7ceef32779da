#include "registry_report.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "plat/registry_problem.h"
#include "plat/text.h"
#include "win32/debug.h"

namespace plat::registry {

namespace {

struct Reports {
  std::mutex mutex;
  std::set<std::string> said;
  std::string last;
};

Reports& TheReports() {
  static Reports* reports = new Reports();  // used until the process ends
  return *reports;
}

// A process that meets ever new damage (a fuzzer, a tool looping over roots) stops saying it
// after this many lines rather than flood the debugger output.
constexpr size_t kMostReports = 100;

}  // namespace

void ReportOnce(const std::string& line, bool alsoStandardError) {
  Reports& reports = TheReports();
  {
    std::lock_guard lock(reports.mutex);
    reports.last = line;
    if (reports.said.size() >= kMostReports || !reports.said.insert(line).second)
      return;
  }
  OutputDebugStringW(plat::FromUtf8("kovo registry: " + line + "\n").c_str());
  if (alsoStandardError)
    std::fprintf(stderr, "kovo registry: %s\n", line.c_str());
}

}  // namespace plat::registry

namespace plat {

std::string LastRegistryProblem() {
  auto& reports = registry::TheReports();
  std::lock_guard lock(reports.mutex);
  return reports.last;
}

}  // namespace plat
