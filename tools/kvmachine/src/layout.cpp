#include "layout.h"

#include <algorithm>
#include <filesystem>

#include <fstream>
#include <nlohmann/json.hpp>

#include "failure.h"
#include "machine_scope.h"
#include "plat/text.h"
#include "usage_config.h"
#include "windows_names.h"

namespace kvmachine {
namespace {

namespace fs = std::filesystem;

// Written by init into every root it lays out. --force clears only a folder that holds it, so a
// machine description (which has a machine.json too) is never taken for a root and wiped.
constexpr const char* kMarkerName = ".kvmachine-root";
constexpr const char* kMarkerText =
    "This folder is a machine root laid out by kvmachine init; kvmachine init --force may clear "
    "it.\n";

bool IsEmptyFolder(const fs::path& folder) {
  return fs::directory_iterator(folder) == fs::directory_iterator();
}

// Roots laid out before the marker existed: kvmachine's own folders, which no description has.
bool IsUnmarkedMachineRoot(const fs::path& root) {
  return fs::is_regular_file(root / "machine.json") && fs::is_directory(root / "drive_c") &&
         fs::is_directory(root / "registry") && fs::is_directory(root / "trust");
}

bool IsSameOrInside(const fs::path& inner, const fs::path& outer) {
  std::error_code error;
  fs::path a = fs::weakly_canonical(inner, error);
  fs::path b = fs::weakly_canonical(outer, error);
  auto [end, unused] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

// Removes every entry of the folder; throws naming the first entry that could not be removed, so
// init never claims a clean root that still holds old files.
size_t ClearFolder(const fs::path& folder) {
  size_t removed = 0;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    std::error_code failed;
    fs::remove_all(entry.path(), failed);  // does not follow symbolic links
    if (failed)
      throw Failure("cannot clear " + entry.path().string() + ": " + failed.message());
    ++removed;
  }
  if (error)
    throw Failure("cannot clear " + folder.string() + ": " + error.message());
  return removed;
}

// Makes `root` an empty folder; true when it did not exist before.
bool PrepareRoot(const fs::path& root, const InitOptions& options, const std::string& source,
                 std::ostream& out) {
  if (!source.empty() && IsSameOrInside(source, root))
    throw Failure(root.string() + " holds the description being laid out (" + source +
                  "); choose another machine root");
  if (!fs::exists(fs::symlink_status(root))) {
    fs::create_directories(root);
    return true;
  }
  if (!fs::is_directory(root))
    throw Failure(root.string() + " exists and is not a folder");
  if (IsEmptyFolder(root))
    return false;
  if (!options.force)
    throw Failure(root.string() + " is not empty; use --force to lay out a machine there again");
  if (!fs::exists(root / kMarkerName) && !IsUnmarkedMachineRoot(root))
    throw Failure(root.string() + " was not laid out by kvmachine init (no " + kMarkerName +
                  "); kvmachine clears only the machine roots it made");
  size_t removed = ClearFolder(root);
  out << "cleared " << root.string() << " (" << removed << " entries removed)\n";
  return false;
}

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  file.close();
  if (!file)
    throw Failure("cannot write " + path.string());
}

void CreateDriveFolders(const fs::path& root, const std::wstring& userName) {
  const fs::path drive = root / "drive_c";
  const std::string user = plat::ToUtf8(userName);
  for (const char* folder : {"Windows/System32", "Windows/SysWOW64", "Windows/Temp", "ProgramData",
                             "Program Files", "Program Files (x86)", "Users/Public"})
    fs::create_directories(drive / folder);
  for (const char* folder : {"AppData/Roaming", "AppData/Local/Temp"})
    fs::create_directories(drive / "Users" / user / folder);
}

void PlaceFiles(const std::string& root, const std::vector<PlacedFile>& files, std::ostream& out) {
  for (const PlacedFile& file : files) {
    WriteFile(HostPathInMachine(root, file.windowsPath), file.content);
    out << "placed " << plat::ToUtf8(file.windowsPath) << "\n";
  }
}

// The disks' device names ("\\.\PHYSICALDRIVE0") open as files under devices/, so a program
// can open a disk by its device name and ask it for its geometry.
void CreateDiskDevices(const fs::path& root, const std::string& description) {
  nlohmann::json parsed = nlohmann::json::parse(description, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("disks") || !parsed["disks"].is_array())
    return;
  const std::string prefix = "\\\\.\\";
  for (const nlohmann::json& disk : parsed["disks"]) {
    if (!disk.is_object() || !disk.contains("deviceId") || !disk["deviceId"].is_string())
      continue;
    std::string id = disk["deviceId"].get<std::string>();
    if (id.compare(0, prefix.size(), prefix) != 0)
      continue;
    std::string name = id.substr(prefix.size());
    if (name.empty() || name.find_first_of("\\/") != std::string::npos || name == "." ||
        name == "..")
      continue;
    fs::create_directories(root / "devices");
    WriteFile(root / "devices" / name, "");
  }
}

void LayOut(const std::string& root, const MachinePlan& plan, std::ostream& out) {
  WriteFile(fs::path(root) / kMarkerName, kMarkerText);
  WriteFile(fs::path(root) / "machine.json", plan.text);
  CreateDriveFolders(root, plan.userName);
  CreateDiskDevices(root, plan.text);
  for (const char* folder : {"registry", "run", "trust/roots", "trust/crl", "network"})
    fs::create_directories(fs::path(root) / folder);
  out << "laid out " << root << " (user " << plat::ToUtf8(plan.userName) << ")\n";
  {
    MachineScope scope(root);
    WriteRegistry(plan.registry);
  }
  if (!plan.registry.empty())
    out << "wrote " << plan.registry.size() << " registry keys\n";
  PlaceFiles(root, plan.files, out);
  SealUsageConfiguration(root, nlohmann::json::parse(plan.text, nullptr, false), out);
}

}  // namespace

std::string AbsoluteRoot(const std::string& root) {
  if (root.empty())
    throw Failure("the machine root must not be empty");
  std::string absolute = fs::absolute(root).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/')
    absolute.pop_back();
  if (absolute == "/")
    throw Failure("the machine root cannot be /");
  return absolute;
}

void InitMachineRoot(const InitOptions& options, const MachinePlan& plan, std::ostream& out) {
  const std::string root = AbsoluteRoot(options.root);
  bool created;
  try {
    created = PrepareRoot(root, options, plan.folder, out);
  } catch (const fs::filesystem_error& e) {
    throw Failure("cannot prepare " + root + ": " + e.code().message());
  }
  try {
    LayOut(root, plan, out);
  } catch (...) {
    try {
      ClearFolder(root);
    } catch (const Failure&) {
      // the step's own failure is the one to report
    }
    std::error_code ignored;
    if (created)
      fs::remove(root, ignored);
    try {
      throw;
    } catch (const fs::filesystem_error& e) {
      throw Failure("cannot lay out " + root + ": " + e.what());
    }
  }
}

}  // namespace kvmachine
