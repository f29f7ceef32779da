#include <nlohmann/json.hpp>

#include "install.h"
#include "machine_scope.h"
#include "plat/machine.h"
#include "plat/text.h"

namespace kvmachine {

void WriteInstallSummary(const std::string& root, const InstallResult& result, std::ostream& out) {
  nlohmann::json files = nlohmann::json::array();
  for (const InstalledFile& file : result.installed)
    files.push_back({{"file", file.entry.file},
                     {"kind", file.entry.kind},
                     {"to", plat::ToUtf8(file.entry.to)}});
  std::string user;
  {
    MachineScope scope(root);
    user = plat::ToUtf8(plat::MachineUserName());
  }
  const nlohmann::json summary = {
      {"root", root}, {"user", user}, {"installed", files}, {"registered", result.registered}};
  out << summary.dump(2) << "\n";
}

}  // namespace kvmachine
