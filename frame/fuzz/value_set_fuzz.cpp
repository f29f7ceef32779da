// libFuzzer target: arbitrary bytes as a value-set body and as a whole host message.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/base_zhf_plugin.h"
#include "frame/zhf_identities.h"

namespace {

class FuzzPlugin final : public BaseZHFPlugin {
 public:
  FuzzPlugin() : BaseZHFPlugin(&ServiceRelayId, &ServiceRelayId, L"Fuzz", L"", nullptr, 0) {
    RegisterCommand(L"Echo", [](IZHFLibrary*, KovoValueSet* request, KovoValueSet* response) {
      response->CopyFrom(*request);
      return 0;
    });
  }
  HRESULT Initialize() override { return 0; }
  HRESULT Uninitialize() override { return 0; }
  HRESULT Start() override { return 0; }
  HRESULT Stop() override { return 0; }
  HRESULT Uninstall() override { return 0; }
  uint32_t GetPluginFlagA() override { return 0; }
  uint32_t GetPluginFlagB() override { return 0; }
  uint32_t GetPluginMask() override { return 0; }
  uint32_t GetPluginFlagC() override { return 0; }
};

std::vector<uint8_t> Encode(const KovoValueSet& set) {
  std::vector<uint8_t> bytes(set.GetSize());
  uint32_t size = static_cast<uint32_t>(bytes.size());
  if (!set.Serialize(bytes.data(), &size))
    std::abort();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20))
    return 0;
  // Decoding: whatever decodes must encode, and decode again to the same bytes.
  KovoValueSet set;
  if (set.Deserialize(data, static_cast<int32_t>(size))) {
    const std::vector<uint8_t> first = Encode(set);
    KovoValueSet again;
    if (!again.Deserialize(first.data(), static_cast<int32_t>(first.size())) ||
        Encode(again) != first)
      std::abort();
    (void)set.ToString();
    KovoValueSet copy(set);
    if (Encode(copy) != first)
      std::abort();
  }

  // The message entry, with the input as the whole message (the header included).
  static FuzzPlugin* plugin = new FuzzPlugin();
  uint8_t* reply = nullptr;
  uint64_t replySize = 0;
  plugin->OnMessage(plugin, data, size, &reply, &replySize);
  std::free(reply);
  return 0;
}
