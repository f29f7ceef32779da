// The walk over the devices of the USB enumerator that the three list exports share, and what
// each of them writes into the caller's tables.
#pragma once

#include "probes/bounded_text.h"
#include "usb_library.h"
#include "usb_tables.h"

namespace usbprobe {

using Rows = wchar_t (*)[probes::kRowChars];

enum class ListKind { PidVid, Manufacturer, Description };

// The caller's arguments. PidVid: first = pid rows, second = vid rows, third = pair rows.
// Manufacturer: first = manufacturer rows. Description: first = description rows, second = class
// names, third = protocol names.
struct ListArgs {
  Rows first = nullptr;
  Rows second = nullptr;
  Rows third = nullptr;
  int* count = nullptr;
  int* indexList = nullptr;
  int* indexCount = nullptr;
  wchar_t* output = nullptr;
};

void RunDeviceWalk(ListKind kind, const ListArgs& args, LoadTables& tables, const UsbLibrary& usb);

}  // namespace usbprobe
