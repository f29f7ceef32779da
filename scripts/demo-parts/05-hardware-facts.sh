# The machine's hardware as the landing-page and probe libraries read it: one export each.
report "Processor" BoardDesk/PanelHwInfo.dll GetCPUName
report "Graphics" BoardDesk/PanelHwInfo.dll GetGPUName
report "BIOS version" BoardDesk/PanelHwInfo.dll GetBIOSVersion
report "Board model" BoardDesk/PanelHwInfo.dll GetModelName
report "Product line" BoardDesk/PanelHwInfo.dll GetProductLine
report "Product series" BoardDesk/PanelHwInfo.dll GetProductSKU
report "Sub-brand" BoardDesk/PanelHwInfo.dll GetSubBrand
report "Year made" BoardDesk/PanelHwInfo.dll GetManufactureYear
report "Board features" BoardDesk/PanelHwInfo.dll GetFeatures
report "Memory maker" BoardDesk/PanelHwInfo.dll GetDRAMMfr
report "Memory clock (MHz)" BoardDesk/PanelHwInfo.dll GetDRAMClock
report "Memory size (GB)" BoardDesk/PanelHwInfo.dll GetDRAMCapacity
report "CPU maker" HwInventoryPlugin/CpuVendorProbe.dll GetCPUManufacturer
report --bytes "Memory modules" HwInventoryPlugin/DimmSizeProbe.dll GetDIMMCapacity
report "Memory speeds" HwInventoryPlugin/DramSpeedProbe.dll GetDRAMSpeed
report "Memory makers" HwInventoryPlugin/DramVendorProbe.dll GetDRAMManufacturer
report "Graphics adapters" HwInventoryPlugin/GpuKindProbe.dll GetVGAType
report "Video memory (MB)" HwInventoryPlugin/VramProbe.dll GetVideoMemory
report "Network adapters" HwInventoryPlugin/NicProbe.dll GetNICInfo
report "Disk media" HwInventoryPlugin/DiskMediaProbe.dll GetDiskMediaType
report "Disk sizes" HwInventoryPlugin/DiskSizeProbe.dll GetHardDiskCapacity
report "USB devices" HwInventoryPlugin/UsbProbe.dll GetUSBDescription
report "USB ids" HwInventoryPlugin/UsbProbe.dll GetUSBPIDVID
if [ -x "$kvbios" ]; then
  echo "  BIOS items of group 3 (CPU), through the ACPI service:"
  "$kvbios" --machine "$root" list 3 | tail -n +2 | cut -c1-92 | sed 's/^/    /' || true
fi
