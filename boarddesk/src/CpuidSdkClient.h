// The client of the outside CPU-identification SDK cpuidsdk64.dll: its life cycle under the
// named mutex "Global\cpuzlock" that every user of the SDK shares, and the walk of its devices and
// sensors into the landing page's answer.
#pragma once

#include <cstdint>
#include <string>

#include "frame/zhf_callbacks.h"

class BaseZHFPlugin;
class KovoValueSet;

namespace boarddesk {

// The logging context, handed over by the landing-page command before every call; `plugin` also
// gives the signer check of the SDK's file.
void SetCpuzLogContext(ZHFLogCallback callback, void* context, BaseZHFPlugin* plugin);
// Fills `out` with the SDK's device tree; failures show only as a missing or partial tree.
void loadCPUzInfo(std::string dataType, std::string dataParam, KovoValueSet* out);
// The signer names that the SDK's vendor signs with.
bool IsCpuidSigner(const wchar_t* signer);
int RoundToInt(float value);

}  // namespace boarddesk
