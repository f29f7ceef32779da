/*
 * Gathers facts about a Linux system into a machine description and writes it as JSON to standard
 * output or a file. The sections are read below the folder `system`, while the computer name comes
 * from the running system.
 */
#include "capture.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "failure.h"
#include "linux_facts.h"

namespace kvmachine {

namespace fs = std::filesystem;
using nlohmann::json;

json CaptureDescription(const std::string& system) {
  json description = json::object();
  char name[256] = {};
  json host = {{"userName", "User"}};
  // The last byte stays zero because gethostname may leave a cut-off name unterminated.
  if (gethostname(name, sizeof(name) - 1) == 0 && name[0] != '\0')
    host["computerName"] = name;
  json smbios = ReadSmbiosSection(system);
  if (smbios.contains("systemProduct"))
    host["modelName"] = smbios["systemProduct"];
  description["host"] = host;
  // Empty smbios and cpu sections are left out; memory, disks and network are stored even when
  // empty.
  if (!smbios.empty())
    description["smbios"] = smbios;
  json cpu = ReadCpuSection(system);
  if (!cpu.empty())
    description["cpu"] = cpu;
  description["memory"] = ReadMemorySection(system);
  description["disks"] = ReadDisksSection(system);
  description["network"] = ReadNetworkSection(system);
  return description;
}

void WriteCapture(const std::string& file) {
  std::string text = CaptureDescription("/").dump(2) + "\n";
  if (file == "-") {
    std::cout << text;
    return;
  }
  fs::path target = fs::absolute(file);
  // Lies in the target's own folder, so the rename stays on one file system and replaces the
  // target in one step: m.json is first written as .m.json.kvmachine.
  fs::path partial = target.parent_path() / ("." + target.filename().string() + ".kvmachine");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the last data, so the test below also sees a write that fails at the end, as
    // on a full disk.
    out.close();
    if (!out) {
      std::remove(partial.c_str());
      throw Failure("cannot write " + partial.string());
    }
  }
  std::error_code error;
  fs::rename(partial, target, error);
  if (error) {
    std::remove(partial.c_str());
    throw Failure("cannot write " + target.string() + ": " + error.message());
  }
}

}  // namespace kvmachine
