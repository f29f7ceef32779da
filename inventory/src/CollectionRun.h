// One inventory collection run: the board's identity, the probes' facts and the fact texts,
// compared with HWInfo.ini, and the changed ones sent as "Pnel_SysInfo" rows to the usage plug-in.
#pragma once

class CHwInventoryPlugin;

namespace inventory {

void CollectInventory(CHwInventoryPlugin& plugin);

}  // namespace inventory
