/*
 * Reads numbers and the "hardware" section from the machine description, reporting bad input as
 * false or an empty object so that callers can fall back to defaults.
 */
#include "description_values.h"

#include <cstdio>

#include "plat/machine.h"

namespace kvio_standin {

bool ParseNumberText(const std::string& text, uint64_t* number) {
  if (text.empty())
    return false;
  try {
    size_t used = 0;
    // Base 0 follows the prefix: "0x10" is 16 and "010" is 8. Text without digits or too large a
    // value throws.
    unsigned long long value = std::stoull(text, &used, 0);
    // stoull stops at the first foreign character and wraps "-1" to the largest value, hence both
    // checks.
    if (used != text.size() || text[0] == '-')
      return false;
    *number = value;
    return true;
  } catch (...) {
    return false;
  }
}

bool ParseNumber(const nlohmann::json& value, uint64_t* number) {
  if (value.is_number_unsigned()) {
    *number = value.get<uint64_t>();
    return true;
  }
  if (value.is_string())
    return ParseNumberText(value.get<std::string>(), number);
  return false;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

nlohmann::json HardwareSection() {
  nlohmann::json description = plat::MachineDescription();
  auto section = description.find("hardware");
  if (section == description.end() || !section->is_object())
    return nlohmann::json::object();
  return *section;
}

}  // namespace kvio_standin
