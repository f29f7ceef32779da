// libFuzzer target: arbitrary text as the words of `zhfhost --send`. A refused text is an answer
// (false with a reason), never a crash; an accepted one is a request that encodes and decodes back
// to the same bytes, as zhfhost sends it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/text.h"
#include "zhfhost/host.h"

namespace {

std::vector<uint8_t> Encode(const KovoValueSet& set) {
  std::vector<uint8_t> bytes(set.GetSize());
  uint32_t size = static_cast<uint32_t>(bytes.size());
  if (!set.Serialize(bytes.data(), &size))
    std::abort();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096)
    return 0;
  const std::wstring words = plat::FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
  KovoValueSet request;
  std::wstring error;
  if (!zhfhost::ParseRequestWords(words, &request, &error)) {
    if (error.empty())
      std::abort();  // a refusal always says why
    return 0;
  }
  const std::vector<uint8_t> bytes = Encode(request);
  KovoValueSet decoded;
  if (!decoded.Deserialize(bytes.data(), static_cast<int32_t>(bytes.size())) ||
      Encode(decoded) != bytes)
    std::abort();
  return 0;
}
