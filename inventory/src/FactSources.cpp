/*
 * Gathers the memory, disk and boot facts from WMI, the device page and the firmware, and widens
 * each text for the run. The disk fact joins the page's models and transfer modes with the storage
 * class's lists, and is built from those lists alone when there is no page. The firmware comes
 * last and needs its signature first.
 */
#include "FactSources.h"

#include <string>
#include <vector>

#include "DevicePage.h"
#include "FileLog.h"
#include "FirmwareWmi.h"
#include "InventorySettings.h"
#include "MemoryDiskTexts.h"
#include "SourceText.h"
#include "WmiLists.h"

namespace inventory {

std::wstring DiskSizeList() {
  return WidenSourceText(DiskSizeText(RunWMI(WmiMember::kStorage, L"Size")));
}

std::wstring DiskFactFromSources() {
  std::string page = getDevicePageRequest();
  std::string reason;
  // An empty page skips the check, which would only refuse it as malformed JSON. Clearing a
  // refused page makes both reads below append nothing.
  if (!page.empty() && !DevicePageUsable(page, &reason)) {
    FileLog("[DiskInfo] The device service's reply is refused: %s", reason.c_str());
    page.clear();
  }
  TextList models, modes;
  getInfobyJson(page, "model", &models);
  getInfobyJson(page, "transfer_mode", &modes);
  const TextList names = RunWMI(WmiMember::kStorage, L"FriendlyName");
  const TextList sizes = RunWMI(WmiMember::kStorage, L"Size");
  const TextList media = RunWMI(WmiMember::kStorage, L"MediaType");
  return WidenSourceText(DiskFactText(names, sizes, media, models, modes));
}

FactTexts CollectFactTexts(const std::wstring& iniPath, const std::wstring& settingsPath) {
  FactTexts facts;
  const TextList clock = RunWMI(WmiMember::kMemory, L"ConfiguredClockSpeed");
  const TextList capacity = RunWMI(WmiMember::kMemory, L"Capacity");
  const TextList type = RunWMI(WmiMember::kMemory, L"SMBIOSMemoryType");
  const TextList maker = RunWMI(WmiMember::kMemory, L"Manufacturer");
  facts.dram = WidenSourceText(DramFactText(clock, capacity, type, maker));
  facts.disk = DiskFactFromSources();
  const std::optional<uint32_t> signature = FirmwareSignature(settingsPath);
  if (!signature) {
    FileLog("[HWInfo] No firmware signature in the settings, the firmware is not asked");
    return facts;
  }
  FirmwareClient firmware(*signature);
  facts.bootStatus = WidenSourceText(BootCurrentStatusText(firmware));
  // Besides the text, this call fills in the firmware's own count, which the text may show only as
  // growth.
  facts.bootStatistic =
      WidenSourceText(BootStatisticText(firmware, iniPath, &facts.biosRecoveryCount));
  return facts;
}

}  // namespace inventory
