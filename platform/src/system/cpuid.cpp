// CPUID answers of the simulated machine. The "cpu" section describes the processor in a few
// facts (vendor, brand, signature, cores, threads, logicalProcessors) from which the usual leaves
// are built; "cpuid" gives leaves outright ("0x1" or "0xB.1" -> [eax, ebx, ecx, edx]) and wins.
// The APIC id fields always follow the logical processor the calling thread runs on.
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "plat/machine.h"
#include "plat/processors.h"
#include "win32/intrin.h"

namespace {

using Registers = std::array<uint32_t, 4>;
using LeafKey = std::pair<uint32_t, uint32_t>;

// A missing key, a value that is not an unsigned number and one above 0xFFFFFFFF all give the
// fallback, so the narrowing cast below never drops bits.
uint32_t Number(const nlohmann::json& section, const char* key, uint32_t fallback) {
  auto found = section.find(key);
  if (found == section.end() || !found->is_number_unsigned() ||
      found->get<uint64_t>() > 0xFFFFFFFFull)
    return fallback;
  return static_cast<uint32_t>(found->get<uint64_t>());
}

// A value of another type counts as missing and gives the fallback.
std::string Text(const nlohmann::json& section, const char* key, const char* fallback) {
  auto found = section.find(key);
  return found != section.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// Values 0 and 1 give 0, 3 and 4 give 2, 5 gives 3. The count stops at 31 so that the shift stays
// within the width of the type.
uint32_t Bits(uint32_t value) {  // ceil(log2(value))
  uint32_t bits = 0;
  while ((1u << bits) < value && bits < 31)
    ++bits;
  return bits;
}

// The first character goes into the lowest byte, as CPUID returns text: "Genu" becomes 0x756E6547.
// Positions past the end of the text stay zero, and the cast to uint8_t keeps characters above
// 0x7F from sign-extending into the other bytes.
uint32_t Pack(const std::string& text, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    if (offset + i < text.size())
      value |= static_cast<uint32_t>(static_cast<uint8_t>(text[offset + i])) << (8 * i);
  return value;
}

// "0x1", "0xB.1", "11": leaf and subleaf.
bool ParseLeafKey(const std::string& key, LeafKey* leaf) {
  // Without a dot this is npos, and the substr below then takes the whole key.
  size_t dot = key.find('.');
  try {
    size_t used = 0;
    std::string first = key.substr(0, dot);
    // Base 0 lets the prefix choose the radix, so "0xB" and "11" name the same leaf, while a
    // leading zero means octal. An empty or non-numeric text throws and ends in the catch below.
    unsigned long value = std::stoul(first, &used, 0);
    // Comparing the used length rejects trailing characters such as "0x1z", which stoul alone
    // would accept. The range check matters where unsigned long has 64 bits.
    if (used != first.size() || value > 0xFFFFFFFFul)
      return false;
    unsigned long sub = 0;
    if (dot != std::string::npos) {
      std::string second = key.substr(dot + 1);
      sub = std::stoul(second, &used, 0);
      if (used != second.size() || sub > 0xFFFFFFFFul)
        return false;
    }
    *leaf = {static_cast<uint32_t>(value), static_cast<uint32_t>(sub)};
    return true;
  } catch (...) {
    return false;
  }
}

// ApicIdOf divides by threadsPerCore, so it must be at least 1 by the time a Topology is passed
// on.
struct Topology {
  uint32_t logical = 1;
  uint32_t threadsPerCore = 1;
};

// An unsigned entry of "apicIds" at the processor's index wins. Otherwise the id is the core
// number shifted above the thread bits: with 2 threads per core processor 5 is core 2, thread 1,
// id 5; with 3 threads per core it is core 1, thread 2, id 6, because three threads need two bits
// and ids may then have gaps.
uint32_t ApicIdOf(const nlohmann::json& cpu, const Topology& topology, uint32_t processor) {
  auto ids = cpu.find("apicIds");
  if (ids != cpu.end() && ids->is_array() && processor < ids->size() &&
      (*ids)[processor].is_number_unsigned())
    return static_cast<uint32_t>((*ids)[processor].get<uint64_t>() & 0xFFFFFFFFull);
  uint32_t core = processor / topology.threadsPerCore;
  uint32_t thread = processor % topology.threadsPerCore;
  return core << Bits(topology.threadsPerCore) | thread;
}

// Builds a table of derived leaves, lays the leaves given outright over it, looks up the one asked
// for and last of all writes in the fields that depend on the calling thread. That order lets a
// given leaf replace a derived one without freezing its APIC id.
Registers Simulated(const nlohmann::json& cpu, uint32_t leaf, uint32_t subleaf) {
  const std::string vendor = Text(cpu, "vendor", "GenuineIntel");
  const bool intel = vendor == "GenuineIntel";
  Topology topology;
  // At least 1, so that the "logical - 1" further down cannot wrap.
  topology.logical = std::max<uint32_t>(1, plat::MachineProcessorCount());
  // Both counts fall back to the number of logical processors, which makes one thread per core
  // when neither is given. Cores 4 and threads 8 give 2; zero cores, or fewer threads than cores,
  // leave the default of 1.
  uint32_t cores = Number(cpu, "cores", topology.logical);
  uint32_t threads = Number(cpu, "threads", topology.logical);
  if (cores > 0 && threads >= cores)
    topology.threadsPerCore = std::max<uint32_t>(1, threads / cores);
  // An explicit "threadsPerCore" beats the quotient, and an explicit 0 is turned back into 1
  // because it is used as a divisor.
  topology.threadsPerCore = Number(cpu, "threadsPerCore", topology.threadsPerCore);
  if (topology.threadsPerCore == 0)
    topology.threadsPerCore = 1;
  // Read once, so that the APIC id and the core number reported in one answer belong to the same
  // processor even if the thread moves meanwhile.
  const uint32_t processor = plat::CurrentMachineProcessor();
  const uint32_t apic = ApicIdOf(cpu, topology, processor);
  const uint32_t maxBasic = Number(cpu, "maxBasicLeaf", intel ? 0x16 : 0x10);
  const uint32_t maxExtended = Number(cpu, "maxExtendedLeaf", intel ? 0x80000008 : 0x8000001E);

  std::map<LeafKey, Registers> leaves;
  // Registers are in the order eax, ebx, ecx, edx, but the vendor text runs through ebx, edx, ecx;
  // hence the offsets 0, 8, 4.
  leaves[{0, 0}] = {maxBasic, Pack(vendor, 0), Pack(vendor, 8), Pack(vendor, 4)};
  uint32_t htt = topology.logical > 1 ? 1u << 28 : 0;
  // The logical count is capped at 255 because it has only bits 16 to 23 of ebx; a larger one
  // would spill into the APIC id above it.
  leaves[{1, 0}] = {Number(cpu, "signature", 0),
                    (apic & 0xFF) << 24 | std::min<uint32_t>(topology.logical, 255) << 16 | 8u << 8,
                    0x02982203u, 0x078BFBFFu | htt};
  // Subleaf 0 describes the thread level and subleaf 1 the core level. Eax is the number of APIC
  // id bits to shift away to reach the next level: 8 logical processors with 2 threads per core
  // give 1 and 3.
  leaves[{0xB, 0}] = {Bits(topology.threadsPerCore), topology.threadsPerCore, 1u << 8, apic};
  leaves[{0xB, 1}] = {Bits(topology.logical), topology.logical, 2u << 8 | 1, apic};
  leaves[{0x80000000, 0}] = {maxExtended, intel ? 0 : Pack(vendor, 0), intel ? 0 : Pack(vendor, 8),
                             intel ? 0 : Pack(vendor, 4)};
  const std::string brand = Text(cpu, "brand", "");
  // Each of the three leaves carries 16 characters of the brand. A shorter brand is padded with
  // zeros and a longer one is cut after 48.
  for (uint32_t part = 0; part < 3; ++part)
    leaves[{0x80000002 + part, 0}] = {Pack(brand, part * 16), Pack(brand, part * 16 + 4),
                                      Pack(brand, part * 16 + 8), Pack(brand, part * 16 + 12)};
  leaves[{0x80000008, 0}] = {0x3030, 0, intel ? 0 : (topology.logical - 1) & 0xFF, 0};
  if (!intel)
    leaves[{0x8000001E, 0}] = {
        apic, (topology.threadsPerCore - 1) << 8 | (processor / topology.threadsPerCore & 0xFF), 0,
        0};

  auto given = cpu.find("cpuid");
  if (given != cpu.end() && given->is_object()) {
    // An entry with an unreadable key, or whose value is not an array of four, is skipped, and the
    // derived leaf, if there is one, stays.
    for (const auto& [key, value] : given->items()) {
      LeafKey at;
      if (!ParseLeafKey(key, &at) || !value.is_array() || value.size() != 4)
        continue;
      Registers registers{};
      // One bad register discards the whole entry, so a given leaf is never mixed with derived
      // values.
      bool valid = true;
      for (size_t i = 0; i < 4; ++i) {
        if (!value[i].is_number_unsigned() || value[i].get<uint64_t>() > 0xFFFFFFFFull)
          valid = false;
        else
          registers[i] = static_cast<uint32_t>(value[i].get<uint64_t>());
      }
      if (valid)
        leaves[at] = registers;
    }
  }

  // Leaf 0xB reports the topology level per subleaf; leaves without subleaves ignore it.
  const bool hasSubleaves = leaf == 0xB || leaf == 0x4 || leaf == 0x7 || leaf == 0xD ||
                            leaf == 0x1F || leaf == 0x8000001D;
  // For a leaf without subleaves the lookup uses subleaf 0, so an entry given as "0x1.1" is not
  // reached.
  auto found = leaves.find({leaf, hasSubleaves ? subleaf : 0});
  Registers out{};
  // A leaf absent from the table answers zeros. Leaf 0xB past its known levels still echoes the
  // subleaf number, with level type 0, which tells a caller walking the levels to stop.
  if (found != leaves.end())
    out = found->second;
  else if (leaf == 0xB)
    out = {0, 0, subleaf & 0xFF, apic};
  // The per-processor fields follow the calling thread even in leaves given outright.
  if (leaf == 1)
    out[1] = (out[1] & 0x00FFFFFFu) | (apic & 0xFF) << 24;
  if (leaf == 0xB)
    out[3] = apic;
  return out;
}

// The real instruction, for a description that asks for the host's own answers. (The compiler's
// <cpuid.h> cannot be used here: its macros take the names of the intrinsics.)
Registers HostCpuid(uint32_t leaf, uint32_t subleaf) {
  uint32_t a = 0, b = 0, c = 0, d = 0;
  __asm__ __volatile__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(subleaf));
  return {a, b, c, d};
}

// Both intrinsics come through here. The description is fetched anew on each call, and an
// exception on the way yields four zeros, since the intrinsics have no means to report an error.
void Answer(int info[4], uint32_t leaf, uint32_t subleaf) {
  if (info == nullptr)
    return;
  Registers out{};
  try {
    const std::shared_ptr<const nlohmann::json> sharedDescription =
        plat::SharedMachineDescription();
    const nlohmann::json& description = *sharedDescription;
    auto cpu = description.find("cpu");
    nlohmann::json section =
        cpu != description.end() && cpu->is_object() ? *cpu : nlohmann::json::object();
    if (Text(section, "cpuidSource", "") == "host") {
      out = HostCpuid(leaf, subleaf);
    } else {
      out = Simulated(section, leaf, subleaf);
    }
  } catch (...) {
    out = {};
  }
  for (int i = 0; i < 4; ++i)
    info[i] = static_cast<int>(out[static_cast<size_t>(i)]);
}

}  // namespace

// Fixes the subleaf at 0, so for leaf 0xB it reaches the thread level only.
void __cpuid(int info[4], int leaf) {
  Answer(info, static_cast<uint32_t>(leaf), 0);
}

void __cpuidex(int info[4], int leaf, int subleaf) {
  Answer(info, static_cast<uint32_t>(leaf), static_cast<uint32_t>(subleaf));
}
