// The process-wide values that start-up and the power-saving card write and the state queries
// read. Reads that also clear are one atomic exchange, so an event announced between a poll's
// read and its clear is never lost.
#pragma once

#include <atomic>
#include <cstdint>

namespace boarddesk {

// PanelHwInfo's feature word; bit 0: the board has the power-saving card.
std::atomic<uint32_t>& FeatureWord();
// Set by every Initialize that initialises an object anew; one poll learns of it.
std::atomic<uint8_t>& RestartMarker();
// Set on each suspend broadcast; one poll learns of it.
std::atomic<uint8_t>& SuspendFlag();

}  // namespace boarddesk
