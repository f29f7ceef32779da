// GetVGAManufacturer(char buffer[100]): the makers of the graphics adapters in the description's
// order, joined by "," without a separator after the last, in the 100 bytes that the caller
// passes (a maker that does not fit is cut between two characters). The buffer when there is at
// least one adapter, null and an untouched buffer otherwise.
#include <cstring>
#include <string>

#include "win32.h"

namespace {

size_t Utf8Prefix(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes)
    return text.size();
  size_t length = maxBytes;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    --length;
  return length;
}

}  // namespace

KOVO_EXPORT_C const char* GetVGAManufacturer(char* buffer) {
  constexpr size_t kCapacity = 100;
  try {
    if (buffer == nullptr)
      return nullptr;
    const nlohmann::json description = plat::MachineDescription();
    auto graphics = description.find("graphics");
    if (graphics == description.end() || !graphics->is_array() || graphics->empty())
      return nullptr;
    std::string joined;
    for (const nlohmann::json& adapter : *graphics) {
      std::string maker;
      if (adapter.is_object()) {
        auto it = adapter.find("manufacturer");
        if (it != adapter.end() && it->is_string())
          maker = it->get<std::string>();
      }
      joined += (&adapter == &graphics->front() ? "" : ",") + maker;
    }
    size_t length = Utf8Prefix(joined, kCapacity - 1);
    std::memcpy(buffer, joined.data(), length);
    buffer[length] = '\0';
    return buffer;
  } catch (...) {
    return nullptr;
  }
}
