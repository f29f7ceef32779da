/*
 * Turns files that the Linux kernel offers under proc and sys into sections of a machine
 * description. The section readers share no state and can be called in any order; each builds its
 * paths from `system`. The helpers above them report an unreadable file as an empty text, an empty
 * list or false, which the sections mostly turn into a missing member and in a few places into a
 * fallback value.
 */
#include "linux_facts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace kvmachine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Trimmed(std::string text) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), space));
  // The reverse search finds the last character that is no space, and base() gives the position
  // just after it, where the erase begins.
  text.erase(std::find_if_not(text.rbegin(), text.rend(), space).base(), text.end());
  return text;
}

// The first line of a small sysfs or procfs file, trimmed; empty when it cannot be read.
std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return Trimmed(line);
}

// Accepts decimal digits only, so a sign or a unit makes it return false. At most 19 digits are
// taken: the largest such value, 9999999999999999999, is below the 64-bit limit of
// 18446744073709551615, so stoull cannot overflow. On failure `number` is left untouched, which
// lets a caller keep a default.
bool ToNumber(const std::string& text, uint64_t* number) {
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return false;
  *number = std::stoull(text);
  return true;
}

bool ReadNumber(const fs::path& path, uint64_t* number) {
  return ToNumber(ReadLine(path), number);
}

// "key : value" lines of /proc/cpuinfo, one map per processor.
std::vector<std::map<std::string, std::string>> ReadCpuInfo(const fs::path& file) {
  // One empty map to start with keeps back() valid. A blank line opens another only when the
  // current one holds something, so repeated blank lines add no processors. The empty map left by
  // a final blank line or an unreadable file is removed at the end.
  std::vector<std::map<std::string, std::string>> processors(1);
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (Trimmed(line).empty()) {
      if (!processors.back().empty())
        processors.emplace_back();
    } else if (colon != std::string::npos) {
      // Splitting at the first colon lets the value hold further ones.
      processors.back()[Trimmed(line.substr(0, colon))] = Trimmed(line.substr(colon + 1));
    }
  }
  if (processors.back().empty())
    processors.pop_back();
  return processors;
}

// Block devices that are disks of their own: they have a device behind them, unlike loop, ram,
// zram and device-mapper volumes.
std::vector<std::string> PhysicalDisks(const fs::path& blockFolder) {
  std::vector<std::string> disks;
  std::error_code error;
  // With an error code, a missing folder gives an end iterator in place of an exception, so the
  // list is simply empty.
  for (const fs::directory_entry& entry : fs::directory_iterator(blockFolder, error)) {
    std::string name = entry.path().filename().string();
    if (fs::exists(entry.path() / "device", error) && name.rfind("loop", 0) != 0 &&
        name.rfind("ram", 0) != 0 && name.rfind("zram", 0) != 0)
      disks.push_back(name);
  }
  // Folder order is unspecified, and ReadDisksSection numbers the disks in the order returned
  // here. The order is that of text, so sdaa comes before sdb.
  std::sort(disks.begin(), disks.end());
  return disks;
}

// Judges by the prefix of the kernel's name alone: nvme0n1 gives NVMe, and a name with no listed
// prefix, such as vda, gives Virtual.
std::string BusTypeOf(const std::string& disk) {
  if (disk.rfind("nvme", 0) == 0)
    return "NVMe";
  if (disk.rfind("sd", 0) == 0)
    return "SATA";
  if (disk.rfind("mmcblk", 0) == 0)
    return "SD";
  return "Virtual";
}

// "0000:05:00.0" as Windows shows a PCI location; empty when the text is no PCI address.
std::string PciLocation(const std::string& address) {
  unsigned domain, bus, device, function;
  char end;
  // The fields are read as hexadecimal and printed as decimal, so "0000:0a:00.0" gives "PCI bus
  // 10, device 0, function 0". The extra %c catches trailing text: it would make the count 5 and
  // the address is refused.
  if (std::sscanf(address.c_str(), "%x:%x:%x.%x%c", &domain, &bus, &device, &function, &end) != 4)
    return "";
  return "PCI bus " + std::to_string(bus) + ", device " + std::to_string(device) + ", function " +
         std::to_string(function);
}

std::string UpperCase(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

json ReadCpuSection(const std::string& system) {
  auto processors = ReadCpuInfo(fs::path(system) / "proc/cpuinfo");
  json cpu = json::object();
  if (processors.empty())
    return cpu;
  const auto& first = processors.front();
  // Vendor, brand and signature are taken from the first processor for the whole machine. A
  // missing key reads as an empty text.
  auto text = [&](const char* key) {
    auto found = first.find(key);
    return found == first.end() ? std::string() : found->second;
  };
  if (!text("vendor_id").empty())
    cpu["vendor"] = text("vendor_id");
  if (!text("model name").empty())
    cpu["brand"] = text("model name");
  cpu["logicalProcessors"] = processors.size();
  cpu["threads"] = processors.size();
  // Cores: distinct (package, core) pairs, as Windows counts them.
  std::set<std::pair<std::string, std::string>> cores;
  // Core ids repeat between packages, hence the pair. Two packages with cores 0 and 1 and two
  // threads per core give 8 processors but 4 pairs. A processor without both ids adds none, and
  // with no pairs at all "cores" is left out.
  for (const auto& processor : processors) {
    auto package = processor.find("physical id");
    auto core = processor.find("core id");
    if (package != processor.end() && core != processor.end())
      cores.emplace(package->second, core->second);
  }
  if (!cores.empty())
    cpu["cores"] = cores.size();
  uint64_t family, model, stepping;
  if (ToNumber(text("cpu family"), &family) && ToNumber(text("model"), &model) &&
      ToNumber(text("stepping"), &stepping)) {
    // CPUID leaf 1 EAX: extended family and model above the base fields.
    uint64_t baseFamily = std::min<uint64_t>(family, 15), extendedFamily = family - baseFamily;
    // Linux lists the full family and model, which are split again here. Family 6, model 158,
    // stepping 10 gives 0x906EA: model 158 is 0x9E, so 9 goes to the extended field and 14 to the
    // base one. Family 25, model 33, stepping 0 gives 0xA20F10, with 25 split into 15 and 10.
    cpu["signature"] = (extendedFamily << 20) | ((model >> 4) << 16) | (baseFamily << 8) |
                       ((model & 15) << 4) | (stepping & 15);
  }
  return cpu;
}

json ReadMemorySection(const std::string& system) {
  json memory = {{"modules", json::array()}};
  std::ifstream in(fs::path(system) / "proc/meminfo");
  std::string key;
  uint64_t kilobytes;
  // Takes the key and the number and skips the rest of the line, unit included. "MemTotal: 16384
  // kB" gives 16777216 bytes. A line without a number after its key ends the loop.
  while (in >> key >> kilobytes) {
    if (key == "MemTotal:") {
      memory["totalBytes"] = kilobytes * 1024;
      break;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return memory;
}

json ReadDisksSection(const std::string& system) {
  json disks = json::array();
  const fs::path block = fs::path(system) / "sys/block";
  for (const std::string& name : PhysicalDisks(block)) {
    const fs::path disk = block / name;
    // The count of entries so far is the drive number, so numbers start at 0 and have no gaps.
    json entry = {{"deviceId", "\\\\.\\PHYSICALDRIVE" + std::to_string(disks.size())},
                  {"busType", BusTypeOf(name)}};
    std::string model = ReadLine(disk / "device/model");
    entry["model"] = model.empty() ? name : model;
    // Only sectorSize has a default, which a failed ReadNumber leaves in place; the other two are
    // used only after a successful read.
    uint64_t sectors, sectorSize = 512, rotational;
    ReadNumber(disk / "queue/logical_block_size", &sectorSize);
    entry["bytesPerSector"] = sectorSize;
    // The kernel counts this size in 512-byte units whatever the logical block size, so
    // bytesPerSector must not be used: 1000215216 units are 512110190592 bytes on a disk with
    // 4096-byte sectors too.
    if (ReadNumber(disk / "size", &sectors))
      entry["sizeBytes"] = sectors * 512;  // always 512
    if (ReadNumber(disk / "queue/rotational", &rotational))
      entry["mediaType"] = rotational != 0 ? "HDD" : "SSD";
    else
      entry["mediaType"] = "Unspecified";
    disks.push_back(entry);
  }
  return disks;
}

json ReadNetworkSection(const std::string& system) {
  json adapters = json::array();
  const fs::path net = fs::path(system) / "sys/class/net";
  std::vector<fs::path> interfaces;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(net, error))
    interfaces.push_back(entry.path());
  // Sorting by path keeps the adapters in the same order from run to run.
  std::sort(interfaces.begin(), interfaces.end());
  for (const fs::path& interface : interfaces) {
    std::error_code ignored;
    bool physical = fs::exists(interface / "device", ignored);
    if (!physical)
      continue;  // loopback, bridges and tunnels are no adapters of the machine
    json adapter = {{"name", interface.filename().string()}, {"physical", true}};
    uint64_t type = 0;
    if (ReadNumber(interface / "type", &type) && type == 1)
      adapter["adapterType"] = "Ethernet 802.3";
    std::string address = ReadLine(interface / "address");
    if (!address.empty())
      adapter["macAddress"] = UpperCase(address);
    // Written in every case: an unreadable state, or one such as "unknown", counts as not
    // connected.
    adapter["connected"] = ReadLine(interface / "operstate") == "up";
    // For a PCI card the link's last part is its address. Another bus gives a name that
    // PciLocation rejects, and a link that cannot be read gives an empty path, so both leave the
    // location out.
    std::string location =
        PciLocation(fs::read_symlink(interface / "device", ignored).filename().string());
    if (!location.empty())
      adapter["location"] = location;
    adapters.push_back(adapter);
  }
  return adapters;
}

json ReadSmbiosSection(const std::string& system) {
  const fs::path dmi = fs::path(system) / "sys/class/dmi/id";
  // Each pair holds the member of the description and the file that supplies it; a file that is
  // missing, unreadable or blank leaves its member out.
  const std::pair<const char*, const char*> fields[] = {
      {"biosVendor", "bios_vendor"},     {"biosVersion", "bios_version"},
      {"biosReleaseDate", "bios_date"},  {"systemManufacturer", "sys_vendor"},
      {"systemProduct", "product_name"}, {"boardManufacturer", "board_vendor"},
      {"boardProduct", "board_name"},    {"boardVersion", "board_version"}};
  json smbios = json::object();
  for (const auto& [member, file] : fields) {
    std::string text = ReadLine(dmi / file);
    if (!text.empty())
      smbios[member] = text;
  }
  return smbios;
}

}  // namespace kvmachine
