// The exports of UsbProbe.dll. Every argument is the caller's: rows of 100 wide characters, 100
// rows per table, index lists of 100 entries and outputs of 512 wide characters.
#include <cstdio>

#include "device_walk.h"
#include "kovo/export.h"
#include "kvlog/deliverable_logger.h"

// Maps the differing argument lists of three list exports onto one ListArgs and hands it to the
// shared device walk through Run. Run checks the pointers first and keeps exceptions from crossing
// the C interface. The last export only prints its own name.
KVLOG_DELIVERABLE_SETTINGS(kvlog::ProbeLogSettings(L"UsbProbe"));

namespace {

void Run(usbprobe::ListKind kind, const usbprobe::ListArgs& args) {
  if (args.first == nullptr || args.count == nullptr || args.indexList == nullptr ||
      args.indexCount == nullptr || args.output == nullptr)
    return;
  if (kind != usbprobe::ListKind::Manufacturer && (args.second == nullptr || args.third == nullptr))
    return;
  try {
    usbprobe::RunDeviceWalk(kind, args, usbprobe::TablesOfThisLoad(), usbprobe::LinkedUsbLibrary());
  } catch (...) {
  }
}

}  // namespace

KOVO_EXPORT_C void GetUSBPIDVID(usbprobe::Rows pids, usbprobe::Rows vids, int* count,
                                int* indexList, int* indexCount, usbprobe::Rows pairs,
                                wchar_t* output) {
  // The pairs come late in the export's arguments but are the third table here; the initialiser
  // follows the field order of ListArgs.
  Run(usbprobe::ListKind::PidVid, {pids, vids, pairs, count, indexList, indexCount, output});
}

KOVO_EXPORT_C void GetUSBManufacturer(usbprobe::Rows names, int* count, int* indexList,
                                      int* indexCount, wchar_t* output) {
  Run(usbprobe::ListKind::Manufacturer,
      {names, nullptr, nullptr, count, indexList, indexCount, output});
}

KOVO_EXPORT_C void GetUSBDescription(usbprobe::Rows descriptions, usbprobe::Rows classNames,
                                     usbprobe::Rows protocolNames, int* count, int* indexList,
                                     int* indexCount, wchar_t* output) {
  Run(usbprobe::ListKind::Description,
      {descriptions, classNames, protocolNames, count, indexList, indexCount, output});
}

KOVO_EXPORT_C void GetUSBInformation() {
  std::fputs("GetUSBInformation()\n", stdout);
  // Flushed at once, so the line does not wait in the buffer when stdout is a pipe or a file.
  std::fflush(stdout);
}
