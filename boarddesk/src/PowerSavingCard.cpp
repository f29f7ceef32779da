#include "PowerSavingCard.h"

#include "FileLog.h"

namespace boarddesk {

void StartPowerSavingCardThread() {
  // The card's window thread is not part of this build yet; the board keeps its BIOS settings.
  FileLog("[PowerSavingCard] not available");
}

}  // namespace boarddesk
