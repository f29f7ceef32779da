// The power-saving card's thread: started by Initialize on boards whose feature word has bit 0.
#pragma once

namespace boarddesk {

// Starts the thread once per process; later calls do nothing.
void StartPowerSavingCardThread();

}  // namespace boarddesk
