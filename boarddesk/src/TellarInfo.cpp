// The older utility suite's questions: does the board offer the maker's fan tuning, and in which
// generation.
#include <exception>
#include <string>

#include "BoardDesk.h"
#include "FanMode.h"
#include "win32.h"
#include "win32/owners.h"

namespace {

// One row ties a generation code to the two texts that the callers answer with: `plugin` for the
// utility suite and `dashboard` for the dashboard. `supported` goes only into the dashboard's log
// line, so changing it alters no reply.
struct Generation {
  uint32_t code;
  const wchar_t* plugin;
  const wchar_t* dashboard;
  bool supported;
};

constexpr Generation kGenerations[] = {
    {0, L"No Support", L"Fan Corva (in TL3)", true},
    {7, L"No Support", L"Fan Corva 2+ (in TL3)", true},
    {8, L"No Support", L"Fan Corva 3 (in TL3)", true},
    {16, L"Fan Corva", L"Fan Corva (in VX)", true},
    {23, L"Fan Corva 2+", L"Fan Corva 2+  (in VX)", true},
    {24, L"Fan Corva 4", L"Fan Corva 4  (in VX)", true},
    {128, L"No Support", L"No Support, Disable FanCorva support", false},
};
// Its code can't match a request, because GenerationOf looks up values from 0 to 255 only. It
// serves purely as the fallback row.
constexpr Generation kUnknown = {0xFFFFFFFF, L"No Support", L"No Support, unknown", false};

const Generation& GenerationOf(uint32_t feature) {
  // The generation sits in bits 8 to 15 and the other bits are ignored. For example, 0x1700 gives
  // 0x17, which is 23 and finds "Fan Corva 2+", while 0x0900 gives 9, which no row has, so
  // kUnknown is returned.
  const uint32_t code = (feature >> 8) & 0xFF;
  for (const Generation& generation : kGenerations)
    if (generation.code == code)
      return generation;
  return kUnknown;
}

// Gives an empty string when the request has no "MBInfo" child. The command is only logged and
// does not affect the answer.
std::wstring CommandOf(const KovoValueSet* request) {
  const KovoValueSet* info = request->GetChild("MBInfo");
  return info != nullptr ? info->GetWString("command") : std::wstring();
}

}  // namespace

// Returns 0 on failure too. A caller can tell a failed query only by "IsMBSupported" not having
// been set here.
HRESULT BoardDesk::DoGetTellarPluginInfo(IZHFLibrary*, KovoValueSet* request,
                                         KovoValueSet* response) {
  Log(5, L"[DoGetTellarPluginInfo] start DoGetTellarPluginInfo ===");
  try {
    ComApartment com(COINIT_APARTMENTTHREADED);
    Log(5, L"[DoGetTellarPluginInfo] command = %s", CommandOf(request).c_str());
    response->SetWString("IsMBSupported", GenerationOf(boarddesk::GetFanCorvaVersion()).plugin);
  } catch (const std::exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    Log(2, L"[DoGetTellarPluginInfo] error = %ls", message.c_str());
    return 0;
  }
  Log(5, L"[DoGetTellarPluginInfo] END DoGetTellarPluginInfo === ");
  return 0;
}

HRESULT BoardDesk::DoGetTellarPluginInfoForDashbaord(IZHFLibrary*, KovoValueSet* request,
                                                     KovoValueSet* response) {
  Log(5,
      L"[BOARDDESK][DoGetTellarPluginInfoForDashbaord] start DoGetTellarPluginInfoForDashbaord "
      L"===");
  try {
    ComApartment com(COINIT_APARTMENTTHREADED);
    Log(5, L"[BOARDDESK][DoGetTellarPluginInfoForDashbaord] command = %s",
        CommandOf(request).c_str());
    // Binding a reference is fine here, since GenerationOf returns rows with static storage.
    const Generation& generation = GenerationOf(boarddesk::GetFanCorvaVersion());
    response->SetWString("IsMBSupported", generation.dashboard);
    Log(4,
        L"[BOARDDESK][DoGetTellarPluginInfoForDashbaord] isSupportFanControl = %ls, supportModel: "
        L"%ls",
        generation.supported ? L"true" : L"false", generation.dashboard);
  } catch (const std::exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    Log(2, L"[DoGetTellarPluginInfo] error = %ls", message.c_str());
    return 0;
  }
  Log(5, L"[DoGetTellarPluginInfo] END DoGetTellarPluginInfo === ");
  return 0;
}
