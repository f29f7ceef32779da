// Removal of the plug-in: the update-client key and, when no older utility suite still needs it,
// the fan-control service's registration. Every step is reported through the host's function.
#pragma once

#include "frame/zhf_callbacks.h"

namespace boarddesk {

BOOL OnUninstall(ZHFUninstallLogCallback report);

}  // namespace boarddesk
