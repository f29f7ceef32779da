// The names of the rotation: which slot comes next, and which files belong to a slot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvlog::detail {

// The slot after the one recorded in the index file's text, from 1 to keepCount, wrapping.
int32_t NextRotationSlot(std::string_view indexText, int32_t keepCount);

// "<base>_<slot as two digits>_<fourteen digits>.log", nothing more and nothing less.
bool IsRotatedLogOfSlot(std::string_view fileName, std::string_view baseName, int32_t slot);

}  // namespace kvlog::detail
