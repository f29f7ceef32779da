/*
 * Each accessor keeps its value in a function-local static, which starts at zero and is
 * initialised thread-safely on first use.
 */
#include "BoardDeskState.h"

namespace boarddesk {

std::atomic<uint32_t>& FeatureWord() {
  static std::atomic<uint32_t> word{0};
  return word;
}

std::atomic<uint8_t>& RestartMarker() {
  static std::atomic<uint8_t> marker{0};
  return marker;
}

std::atomic<uint8_t>& SuspendFlag() {
  static std::atomic<uint8_t> flag{0};
  return flag;
}

}  // namespace boarddesk
