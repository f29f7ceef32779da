// The value set's round trip (decode, then encode) of a landing-page-sized reply against a plain
// copy of its bytes, against a MessagePack round trip of the same data and against the value set
// as it was before its entries became flat (bench/reference_value_set). Prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/kovo_value_set.h"
#include "ratio_reporter.h"
#include "reference_value_set/reference_value_set.h"

namespace {

// A landing-page reply: facts as texts, a few hundred sensor readings in groups.
KovoValueSet LandingPageReply() {
  KovoValueSet reply;
  reply.SetWString("Cmd", L"GetPnelLandingPageInfo");
  KovoValueSet* facts = reply.CreateChild("Facts");
  for (int i = 0; i < 40; ++i)
    facts->SetWString("Fact" + std::to_string(i), L"Some hardware fact text " + std::to_wstring(i));
  // 12 groups of 25 sensors with three values each make 900 of the reply's 941 values; the other
  // 41 are Cmd and the facts. An Id is unique because i stays below 100: group 3, sensor 7 gives
  // 307.
  for (int group = 0; group < 12; ++group) {
    KovoValueSet* sensors = reply.CreateChild("Sensors" + std::to_string(group));
    for (int i = 0; i < 25; ++i) {
      KovoValueSet* sensor = sensors->CreateChild("S" + std::to_string(i));
      sensor->SetWString("Name", L"CPU Core #" + std::to_wstring(i));
      sensor->SetDouble("Value", 40.5 + i);
      sensor->SetUInt("Id", static_cast<uint32_t>(group * 100 + i));
    }
  }
  return reply;
}

nlohmann::json ToJson(const KovoValueSet& set);

std::vector<uint8_t> Encoded(const KovoValueSet& set) {
  std::vector<uint8_t> bytes(set.GetSize());
  uint32_t size = static_cast<uint32_t>(bytes.size());
  set.Serialize(bytes.data(), &size);
  return bytes;
}

// Rebuilds the set as JSON for the MessagePack comparison, calling itself for child sets. Values
// that are neither children, doubles nor unsigned numbers go in as their raw payload bytes;
// to_msgpack takes such a string without checking it for UTF-8.
nlohmann::json ToJson(const KovoValueSet& set) {
  nlohmann::json json = nlohmann::json::object();
  // The walk moves a cursor kept in the set, and the parameter is const, so a copy is walked.
  KovoValueSet walk(set);
  std::string key;
  ZHFValue* value = nullptr;
  while (walk.NextEntry(&key, &value)) {
    if (value->GetChildSet() != nullptr) {
      json[key] = ToJson(*value->GetChildSet());
    } else if (value->GetType() == ZHFValueType::Double) {
      double real = 0;
      value->ReadDouble(&real);
      json[key] = real;
    } else if (value->GetType() == ZHFValueType::UInt) {
      uint32_t number = 0;
      value->ReadUInt(&number);
      json[key] = number;
    } else {
      json[key] = std::string(reinterpret_cast<const char*>(value->GetPayload()),
                              static_cast<size_t>(value->GetPayloadSize()));
    }
  }
  return json;
}

// Encoded on the first call and then shared, so both codecs and the memcpy read the same bytes.
// The check in main makes that first call, which keeps the encoding out of the timed loops.
const std::vector<uint8_t>& Wire() {
  static const std::vector<uint8_t> bytes = Encoded(LandingPageReply());
  return bytes;
}

// A new set in each pass makes building and freeing the entries part of the time, while the output
// buffer is allocated once outside the loop.
void BM_ValueSetRoundTrip(benchmark::State& state) {
  const std::vector<uint8_t>& wire = Wire();
  std::vector<uint8_t> out(wire.size());
  for (auto _ : state) {
    KovoValueSet set;
    set.Deserialize(wire.data(), static_cast<int32_t>(wire.size()));
    // Set again in each pass, because Serialize gets it by pointer and may change it.
    uint32_t size = static_cast<uint32_t>(out.size());
    set.Serialize(out.data(), &size);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}

// The same steps as BM_ValueSetRoundTrip; a change to one loop has to be made in the other, or the
// ratio compares different work.
void BM_ReferenceRoundTrip(benchmark::State& state) {
  const std::vector<uint8_t>& wire = Wire();
  std::vector<uint8_t> out(wire.size());
  for (auto _ : state) {
    reference_codec::KovoValueSet set;
    set.Deserialize(wire.data(), static_cast<int32_t>(wire.size()));
    uint32_t size = static_cast<uint32_t>(out.size());
    set.Serialize(out.data(), &size);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}

// Both codecs must give the wire bytes back, or their times compare nothing.
bool BothGiveTheSameBytes() {
  const std::vector<uint8_t>& wire = Wire();
  std::vector<uint8_t> flat(wire.size());
  std::vector<uint8_t> reference(wire.size());
  KovoValueSet set;
  reference_codec::KovoValueSet old;
  uint32_t flatSize = static_cast<uint32_t>(flat.size());
  uint32_t referenceSize = flatSize;
  // The && chain also fixes the order: each set is decoded before it is encoded, and the buffers
  // are compared only after both have been filled. The first failure ends the check.
  return set.Deserialize(wire.data(), static_cast<int32_t>(wire.size())) &&
         old.Deserialize(wire.data(), static_cast<int32_t>(wire.size())) &&
         set.Serialize(flat.data(), &flatSize) && old.Serialize(reference.data(), &referenceSize) &&
         flat == wire && reference == wire;
}

void BM_MemcpyOfTheBytes(benchmark::State& state) {
  const std::vector<uint8_t>& wire = Wire();
  std::vector<uint8_t> out(wire.size());
  for (auto _ : state) {
    std::memcpy(out.data(), wire.data(), wire.size());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume that memory is read here, so it cannot drop the copy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}

void BM_MsgpackRoundTrip(benchmark::State& state) {
  const std::vector<uint8_t> packed = nlohmann::json::to_msgpack(ToJson(LandingPageReply()));
  for (auto _ : state) {
    nlohmann::json json = nlohmann::json::from_msgpack(packed);
    std::vector<uint8_t> again = nlohmann::json::to_msgpack(json);
    benchmark::DoNotOptimize(again.data());
  }
}

// A walk of 10,000 entries with NextEntry against a walk of a std::map of the same keys, and
// against a walk of 1,000 entries: each step costs the same however long the set.
KovoValueSet WideSet(int entries) {
  KovoValueSet set;
  for (int i = 0; i < entries; ++i)
    set.SetUInt("Entry" + std::to_string(i), static_cast<uint32_t>(i));
  return set;
}

void BM_NextEntryWalk(benchmark::State& state) {
  KovoValueSet set = WideSet(static_cast<int>(state.range(0)));
  std::string key;
  ZHFValue* value = nullptr;
  for (auto _ : state) {
    // Without this, a pass would start where the one before it stopped, at the end of the set.
    set.ResetCursor();
    size_t steps = 0;
    while (set.NextEntry(&key, &value))
      ++steps;
    benchmark::DoNotOptimize(steps);
  }
}

void BM_MapWalk(benchmark::State& state) {
  std::map<std::string, uint32_t> map;
  for (int i = 0; i < 10'000; ++i)
    map["Entry" + std::to_string(i)] = static_cast<uint32_t>(i);
  std::string key;
  for (auto _ : state) {
    size_t steps = 0;
    for (const auto& entry : map) {
      // NextEntry hands out the key as a std::string, so the map walk copies it too.
      key = entry.first;
      ++steps;
    }
    benchmark::DoNotOptimize(steps);
  }
}

BENCHMARK(BM_ValueSetRoundTrip);
BENCHMARK(BM_ReferenceRoundTrip);
// The arguments become part of the names, as in BM_NextEntryWalk/10000, under which main looks up
// the times.
BENCHMARK(BM_NextEntryWalk)->Arg(1'000)->Arg(10'000);
BENCHMARK(BM_MapWalk);
BENCHMARK(BM_MemcpyOfTheBytes);
BENCHMARK(BM_MsgpackRoundTrip);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Ends with 1 before any benchmark runs, so no ratio is printed for codecs that disagree.
  if (!BothGiveTheSameBytes()) {
    std::fprintf(stderr, "the round trip does not give the wire bytes back\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double valueSet = reporter.times["BM_ValueSetRoundTrip"];
  const double copy = reporter.times["BM_MemcpyOfTheBytes"];
  const double msgpack = reporter.times["BM_MsgpackRoundTrip"];
  std::printf("wire size: %zu bytes\n", Wire().size());
  // The guards keep a run that --benchmark_filter left out, and so has no time, from being a
  // divisor.
  if (copy > 0)
    std::printf("ratio value-set round trip / memcpy: %.1f\n", valueSet / copy);
  const double reference = reporter.times["BM_ReferenceRoundTrip"];
  // The value set's time is the divisor, so 50 us for msgpack against 10 us print 5.00, and larger
  // means a faster value set.
  if (valueSet > 0) {
    std::printf("ratio msgpack round trip / value-set round trip: %.2f (goal: at least 5)\n",
                msgpack / valueSet);
    std::printf(
        "ratio map-based codec round trip / value-set round trip: %.2f (goal: at least 4)\n",
        reference / valueSet);
  }
  const double mapWalk = reporter.times["BM_MapWalk"];
  if (mapWalk > 0) {
    std::printf("ratio NextEntry walk of 10000 entries / std::map walk: %.1f\n",
                reporter.times["BM_NextEntryWalk/10000"] / mapWalk);
  }
  // Dividing the long walk by 10 brings both to 1,000 steps: 20,000 ns and 2,000 ns give 20,000 /
  // 10 / 2,000 = 1.00, whereas a cost per step that grows with the length would give more, 10.00
  // at 200,000 ns.
  if (const double shortWalk = reporter.times["BM_NextEntryWalk/1000"]; shortWalk > 0) {
    std::printf(
        "ratio NextEntry time per step, 10000 entries / 1000 entries: %.2f (O(1): about 1)\n",
        reporter.times["BM_NextEntryWalk/10000"] / 10 / shortWalk);
  }
  benchmark::Shutdown();
  return 0;
}
