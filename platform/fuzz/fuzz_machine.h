// One machine root for the whole fuzz run, made on first use; each input rewrites the file it
// feeds to the layer.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "temp_machine.h"

namespace kvfuzz {

inline plat::testing::TempMachine& Machine() {
  static auto* machine = new plat::testing::TempMachine();
  return *machine;
}

inline void WriteMachineFile(const std::string& relative, const uint8_t* data, size_t size) {
  Machine().WriteFile(relative, std::string(reinterpret_cast<const char*>(data), size));
}

}  // namespace kvfuzz
