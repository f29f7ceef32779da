// FAN's reader: the firmware-table call, or the scan through FAN's own I/O driver client.
#include "board/Acpitable.h"
#include "system/DMI.h"

namespace qv {

DmiReader::DmiReader() {
  if (FirmwareTableFunction firmwareTable = ResolveFirmwareTableFunction()) {
    help_ = std::make_unique<DmiHelpByAPI>(firmwareTable);
  } else {
    LoadKvioDriver();  // a failed load leaves the map function answering null
    help_ = std::make_unique<DmiHelpByScanMem>(&KvioMapMem, &KvioUnmapMem);
  }
}

}  // namespace qv
