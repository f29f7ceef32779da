#include "install.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "build_index.h"
#include "com_registration.h"
#include "failure.h"
#include "fan_service_registration.h"
#include "hive_check.h"
#include "input_pane_registration.h"
#include "machine_scope.h"
#include "plat/machine_check.h"
#include "plat/text.h"
#include "registry_section.h"
#include "tls_test_authority.h"
#include "windows_names.h"

namespace kvmachine {
namespace {

namespace fs = std::filesystem;

// Copies beside the target first and renames, so a program of the machine that runs meanwhile
// sees either the old file or the new one, never a part of it.
void ReplaceFile(const fs::path& source, const fs::path& target) {
  fs::create_directories(target.parent_path());
  // The partial file sits in the target's own folder because a rename replaces a file atomically
  // only within one file system. For BoardDesk.dll it is .BoardDesk.dll.kvmachine, and one left by
  // an interrupted run is overwritten by the next copy.
  fs::path partial = target.parent_path() / ("." + target.filename().string() + ".kvmachine");
  fs::copy_file(source, partial, fs::copy_options::overwrite_existing);
  fs::rename(partial, target);
}

// Refuses a machine that the install would damage or that its programs would refuse: a damaged
// description, a hive with entries that no program can read.
void CheckMachineBeforeInstall(const std::string& root) {
  const fs::path description = fs::path(root) / "machine.json";
  if (!fs::is_regular_file(description))
    throw Failure(root + " is not a machine root (no machine.json); run kvmachine init first");
  std::ifstream in(description, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // The check answers with a text: empty means that the description passed.
  if (std::string problem = plat::CheckMachineDescription(text.str(), description.string());
      !problem.empty())
    throw Failure(problem);
  CheckHives(root);
}

}  // namespace

std::string BuildFolderOfThisProgram() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the path below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0)
    throw Failure("cannot find the running kvmachine; give --build DIR");
  fs::path program(std::string(buffer, static_cast<size_t>(n)));
  // Walks up from the program to the nearest folder with a CMakeCache.txt, without looking in the
  // file system's root itself.
  for (fs::path folder = program.parent_path(); folder != folder.root_path();
       folder = folder.parent_path()) {
    if (fs::exists(folder / "CMakeCache.txt"))
      return folder.string();
  }
  // With no CMakeCache.txt above, DIR/tools/kvmachine/kvmachine is assumed, so three parents up
  // gives DIR.
  return program.parent_path().parent_path().parent_path().string();
}

InstallResult CopyBuiltFiles(const std::string& root, const std::string& buildFolder,
                             const std::vector<InstallEntry>& table, std::ostream& out) {
  if (!fs::is_regular_file(fs::path(root) / "machine.json"))
    throw Failure(root + " is not a machine root (no machine.json); run kvmachine init first");
  BuildIndex index(buildFolder);
  // Every file is looked up before the first copy, so a build that lacks one leaves the machine
  // as it was.
  std::vector<std::string> sources;
  std::string missing;
  for (const InstallEntry& entry : table) {
    sources.push_back(index.Find(entry.file));
    if (sources.back().empty())
      missing += (missing.empty() ? "" : ", ") + entry.file;
  }
  if (!missing.empty())
    throw Failure("not in the build folder " + buildFolder + ": " + missing +
                  "; build them first, or give --table FILE naming only the files to install");
  out << "installing from " << buildFolder << "\n";
  InstallResult result;
  for (size_t i = 0; i < table.size(); ++i) {
    const InstallEntry& entry = table[i];
    std::string target = HostPathInMachine(root, entry.to);
    try {
      ReplaceFile(sources[i], target);
    } catch (const fs::filesystem_error& e) {
      throw Failure("cannot install " + entry.file + " to " + target + ": " + e.code().message());
    }
    out << "installed " << entry.file << " -> " << plat::ToUtf8(entry.to) << "\n";
    result.installed.push_back({entry, sources[i], target});
  }
  return result;
}

void RegisterComClasses(const std::string& root, InstallResult& result, std::ostream& out) {
  RegisterAcpiService(root, result, out);
  RegisterFanControlService(root, result, out);
  RegisterInputPane(root, result, out);
}

InstallResult InstallIntoMachine(const std::string& root, const std::string& buildFolder,
                                 const std::vector<InstallEntry>& table, std::ostream& out) {
  CheckMachineBeforeInstall(root);
  InstallResult result = CopyBuiltFiles(root, buildFolder, table, out);
  RegisterComClasses(root, result, out);
  {
    MachineScope scope(root);
    FlushRegistry();
  }
  SignInstalledFiles(root, result, out);
  InstallTlsTestAuthority(root, out);
  out << "install: " << result.installed.size() << " installed\n";
  return result;
}

}  // namespace kvmachine
