// FAN's client of the maker's I/O driver library (KvIO2.dll in the system folder): model-specific
// registers, I/O ports, PCI configuration space through configuration mechanism 1 and physical
// memory mappings. Every wrapper answers 0 when the library or its entry point is missing.
#pragma once

#include <cstdint>
#include <string>

#include "win32.h"

struct KvioDriverTable {
  HMODULE module = nullptr;
  BOOL(WINAPI* KVIO_Open)(LPVOID reserved) = nullptr;
  BOOL(WINAPI* KVIO_ReadMSR)(DWORD index, DWORD* data) = nullptr;
  BOOL(WINAPI* KVIO_WriteMSR)(DWORD index, DWORD* data) = nullptr;
  int(WINAPI* KVIO_InPortB)(WORD port) = nullptr;
  BOOL(WINAPI* KVIO_OutPortB)(WORD port, BYTE value) = nullptr;
  DWORD(WINAPI* KVIO_InPortD)(WORD port) = nullptr;
  BOOL(WINAPI* KVIO_OutPortD)(WORD port, DWORD value) = nullptr;
  PVOID(WINAPI* MapPhysToLin)(ULONGLONG address, DWORD length, HANDLE* section) = nullptr;
  BOOL(WINAPI* UnmapPhysicalMemory)(HANDLE section, PVOID linear) = nullptr;
  PVOID(WINAPI* KVIO_MapMem)(ULONGLONG address, DWORD length) = nullptr;
  BOOL(WINAPI* KVIO_UnmapMem)(PVOID linear, DWORD reserved) = nullptr;
};

// One loaded driver library. FAN uses the process-wide one below; tests make their own.
class KvioDriverClient {
 public:
  // libraryPath empty: the system folder's "\KvIO2.dll".
  explicit KvioDriverClient(std::wstring libraryPath = std::wstring());
  ~KvioDriverClient();
  KvioDriverClient(const KvioDriverClient&) = delete;
  KvioDriverClient& operator=(const KvioDriverClient&) = delete;

  // Loads the library once and opens the driver. True only while the driver is open: a failed
  // KVIO_Open is tried again on the next call, and a library without KVIO_Open never opens.
  bool Load();
  const KvioDriverTable& table() const { return table_; }

  int ReadMsr(DWORD index, DWORD data[2]);
  UINT64 ReadMsr64(DWORD index);
  int WriteMsr(DWORD index, DWORD data[2]);
  int WriteMsr(DWORD index, DWORD low, DWORD high);
  int InPortB(WORD port);
  int OutPortB(WORD port, BYTE value);
  DWORD InPortD(WORD port);
  int OutPortD(WORD port, DWORD value);
  DWORD ReadPciConfigDword(DWORD bus, DWORD device, DWORD function, DWORD registerIndex);
  // The dword holding the byte offset, shifted so that the byte at the offset is the lowest.
  DWORD ReadPciConfig(DWORD bus, DWORD device, DWORD function, DWORD offset);
  PVOID MapMem(ULONGLONG address, DWORD length);
  BOOL UnmapMem(PVOID linear);

 private:
  std::wstring libraryPath_;
  KvioDriverTable table_;
  bool opened_ = false;
};

// The process-wide driver of FAN.
KvioDriverClient& KvioDriver();
bool LoadKvioDriver();
int ReadMsr(DWORD index, DWORD data[2]);
UINT64 ReadMsr64(DWORD index);
int WriteMsr(DWORD index, DWORD data[2]);
int WriteMsr(DWORD index, DWORD low, DWORD high);
int InPortB(WORD port);
int OutPortB(WORD port, BYTE value);
DWORD InPortD(WORD port);
int OutPortD(WORD port, DWORD value);
DWORD ReadPciConfigDword(DWORD bus, DWORD device, DWORD function, DWORD registerIndex);
DWORD ReadPciConfig(DWORD bus, DWORD device, DWORD function, DWORD offset);
PVOID KvioMapMem(ULONGLONG address, DWORD length);
BOOL KvioUnmapMem(PVOID linear, DWORD reserved);
