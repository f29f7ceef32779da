// Reading the stand-in's members of machine.json: numbers may be JSON numbers or "0x..." texts
// (64-bit register values read better in hex), and anything malformed counts as missing.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace kvio_standin {

bool ParseNumber(const nlohmann::json& value, uint64_t* number);
bool ParseNumberText(const std::string& text, uint64_t* number);
std::string Hex(uint64_t value);
// The "hardware" section of the machine description (an empty object when missing).
nlohmann::json HardwareSection();

}  // namespace kvio_standin
