// The loader of the maker's I/O driver library KvIO3.dll from the system folder. Once loaded it
// stays loaded for the life of this copy of the library.
#pragma once

#include "win32.h"

namespace kvio {

using KvioOpenFunction = BOOL(WINAPI*)(LPVOID reserved);
using KvioMsrFunction = BOOL(WINAPI*)(DWORD index, DWORD* data);
using KvioInPortBFunction = int(WINAPI*)(WORD port);
using KvioOutPortBFunction = BOOL(WINAPI*)(WORD port, BYTE value);
using KvioInPortDFunction = DWORD(WINAPI*)(WORD port);
using KvioOutPortDFunction = BOOL(WINAPI*)(WORD port, DWORD value);
using MapPhysToLinFunction = PVOID(WINAPI*)(ULONGLONG address, DWORD length, HANDLE* section);
using UnmapPhysicalMemoryFunction = BOOL(WINAPI*)(HANDLE section, PVOID linear);
using KvioMapMemFunction = PVOID(WINAPI*)(ULONGLONG address, DWORD length);
using KvioUnmapMemFunction = BOOL(WINAPI*)(PVOID linear, DWORD reserved);

// The entry points of the loaded library; each null while missing.
struct KvioDriver {
  KvioOpenFunction KVIO_Open = nullptr;
  KvioMsrFunction KVIO_ReadMSR = nullptr;
  KvioMsrFunction KVIO_WriteMSR = nullptr;
  KvioInPortBFunction KVIO_InPortB = nullptr;
  KvioOutPortBFunction KVIO_OutPortB = nullptr;
  KvioInPortDFunction KVIO_InPortD = nullptr;
  KvioOutPortDFunction KVIO_OutPortD = nullptr;
  MapPhysToLinFunction MapPhysToLin = nullptr;
  UnmapPhysicalMemoryFunction UnmapPhysicalMemory = nullptr;
  KvioMapMemFunction KVIO_MapMem = nullptr;
  KvioUnmapMemFunction KVIO_UnmapMem = nullptr;
};

// Loads the library (once) and opens the driver. True only when the driver is open: a library
// that loaded but whose open failed is kept, and the open is tried again on the next call.
bool Initialize();

// The bound entry points (all null before a successful load).
KvioDriver Driver();

// MSR `index` into `value` (low word first); false when no read happened.
bool ReadMsr(DWORD index, DWORD value[2]);

}  // namespace kvio
