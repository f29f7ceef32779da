// `kvmachine install`: puts the built deliverables and stand-ins of a build folder at their
// Windows install paths in a machine root. Each step of an install is a function of its own.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "install_table.h"

namespace kvmachine {

struct InstalledFile {
  InstallEntry entry;
  std::string source;  // the built file
  std::string target;  // its host path in the machine
};

struct InstallResult {
  std::vector<InstalledFile> installed;
  // The COM classes registered for the installed stand-ins, by ProgID or name.
  std::vector<std::string> registered;
};

// The build folder that holds the running kvmachine (it is built in DIR/tools/kvmachine).
std::string BuildFolderOfThisProgram();

// Copies every table entry from `buildFolder` to its place in the machine at `root`, replacing an
// older copy atomically, and prints one line per entry installed. Throws Failure, naming the
// files, when the build folder lacks any of them (before anything is copied), and when `root` is
// not a machine root or a copy fails.
InstallResult CopyBuiltFiles(const std::string& root, const std::string& buildFolder,
                             const std::vector<InstallEntry>& table, std::ostream& out);

// Registers the COM classes of the installed stand-ins in the machine's registry. No stand-in
// serves a COM class yet; their registration entries are added here as they land.
void RegisterComClasses(const std::string& root, InstallResult& result, std::ostream& out);

// Signs the installed deliverables and stand-ins that are programs or modules with the machine's
// development signing root, making it on first use (signing.h).
void SignInstalledFiles(const std::string& root, const InstallResult& result, std::ostream& out);

// What an install did, for scripts (kvmachine install --json): one JSON object with the machine
// root, its signed-in user, the files installed ("file", "kind", "to": the Windows path) and the
// COM classes registered.
void WriteInstallSummary(const std::string& root, const InstallResult& result, std::ostream& out);

// All steps in order; prints a summary line.
InstallResult InstallIntoMachine(const std::string& root, const std::string& buildFolder,
                                 const std::vector<InstallEntry>& table, std::ostream& out);

}  // namespace kvmachine
