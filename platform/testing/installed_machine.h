// A machine as the end-to-end tests need it: laid out by kvmachine from a description in a
// fresh temporary folder, with the built deliverables installed and signed at their Windows
// paths by kvmachine install, and removed with the object once the programs started on it have
// ended (a program still running after a grace period is ended, and said so on standard error).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace plat::testing {

// The description machines/<name>/machine.json of the source tree. A variant that extends
// another names its base by the whole path, so the copy may be written anywhere.
nlohmann::json SourceDescription(const std::string& name);
// The files folder of machines/<name>; empty when it has none.
std::string SourceDescriptionFiles(const std::string& name);

struct MachineLayout {
  nlohmann::json description = nlohmann::json::object();
  // Copied as the description's files folder; empty for none.
  std::string filesFolder;
  // The file names of the install table's entries to install; empty installs the whole table.
  std::vector<std::string> installed;
  // Points KOVO_MACHINE at the machine for the life of the object.
  bool selected = false;
};

class InstalledMachine {
 public:
  // Throws std::runtime_error with kvmachine's output when it cannot lay out or install.
  explicit InstalledMachine(const MachineLayout& layout);
  ~InstalledMachine();
  InstalledMachine(const InstalledMachine&) = delete;
  InstalledMachine& operator=(const InstalledMachine&) = delete;

  // The host path of the root, without a trailing slash.
  const std::string& root() const { return root_; }
  // root() + "/" + relative.
  std::string Path(const std::string& relative) const;
  // The host path of a Windows path ("C:\\A\\b" is <root>/drive_c/A/b), taken letter for letter.
  std::string HostPath(const std::string& windowsPath) const;

 private:
  void Clear();

  std::string scratch_;
  std::string root_;
  bool selected_ = false;
  std::string previousMachine_;
  bool hadPreviousMachine_ = false;
};

}  // namespace plat::testing
