/*
 * Loads the I/O driver library at run time and forwards register, port, PCI and memory requests to
 * its exports. Load fills a table of function pointers and opens the driver; the wrappers check
 * their own pointer and answer 0 or null when it is missing. The free functions at the end pass
 * their calls to one client shared by the whole process, so LoadKvioDriver has to run before they
 * can reach the hardware.
 */
#include "board/Acpitable.h"

namespace {

// GetProcAddress gives null for a missing export, so a library that lacks some functions still
// loads and the others remain usable.
template <typename Function>
void Resolve(HMODULE module, const char* name, Function* entry) {
  *entry = ProcAs<Function>(GetProcAddress(module, name));
}

std::wstring SystemFolderDriverPath() {
  WCHAR folder[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // 0 means failure, and a value of MAX_PATH or more is the size that would have been needed, with
  // no usable path in the buffer. The empty result makes Load fail.
  if (length == 0 || length >= MAX_PATH)
    return std::wstring();
  return std::wstring(folder, length) + L"\\KvIO2.dll";
}

}  // namespace

KvioDriverClient::KvioDriverClient(std::wstring libraryPath)
    : libraryPath_(std::move(libraryPath)) {}

KvioDriverClient::~KvioDriverClient() {
  if (table_.module != nullptr)
    FreeLibrary(table_.module);
}

bool KvioDriverClient::Load() {
  // The module is stored only after a successful load, so a library that was not found is looked
  // for again on the next call, while a loaded one is never loaded twice.
  if (table_.module == nullptr) {
    std::wstring path = libraryPath_.empty() ? SystemFolderDriverPath() : libraryPath_;
    if (path.empty())
      return false;
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr)
      return false;
    table_.module = module;
    Resolve(module, "KVIO_Open", &table_.KVIO_Open);
    Resolve(module, "KVIO_ReadMSR", &table_.KVIO_ReadMSR);
    Resolve(module, "KVIO_WriteMSR", &table_.KVIO_WriteMSR);
    Resolve(module, "KVIO_InPortB", &table_.KVIO_InPortB);
    Resolve(module, "KVIO_OutPortB", &table_.KVIO_OutPortB);
    Resolve(module, "KVIO_InPortD", &table_.KVIO_InPortD);
    Resolve(module, "KVIO_OutPortD", &table_.KVIO_OutPortD);
    Resolve(module, "MapPhysToLin", &table_.MapPhysToLin);
    Resolve(module, "UnmapPhysicalMemory", &table_.UnmapPhysicalMemory);
    Resolve(module, "KVIO_MapMem", &table_.KVIO_MapMem);
    Resolve(module, "KVIO_UnmapMem", &table_.KVIO_UnmapMem);
  }
  // Kept apart from loading so that a refused open can be repeated without resolving the exports
  // again.
  if (!opened_ && table_.KVIO_Open != nullptr)
    opened_ = table_.KVIO_Open(nullptr) != 0;
  return opened_;
}

int KvioDriverClient::ReadMsr(DWORD index, DWORD data[2]) {
  if (table_.KVIO_ReadMSR == nullptr || data == nullptr)
    return 0;
  return table_.KVIO_ReadMSR(index, data);
}

// Joins the halves with data[1] on top: data {0x10, 0x2} gives 0x0000000200000010. The array
// starts as zeros, so a missing entry point gives 0, which looks the same as a register that holds
// 0.
UINT64 KvioDriverClient::ReadMsr64(DWORD index) {
  DWORD data[2] = {0, 0};
  ReadMsr(index, data);
  return static_cast<UINT64>(data[1]) << 32 | data[0];
}

int KvioDriverClient::WriteMsr(DWORD index, DWORD data[2]) {
  if (table_.KVIO_WriteMSR == nullptr || data == nullptr)
    return 0;
  return table_.KVIO_WriteMSR(index, data);
}

int KvioDriverClient::WriteMsr(DWORD index, DWORD low, DWORD high) {
  DWORD data[2] = {low, high};
  return WriteMsr(index, data);
}

// A 0 can be the port's own value or the sign of a missing entry point.
int KvioDriverClient::InPortB(WORD port) {
  return table_.KVIO_InPortB == nullptr ? 0 : table_.KVIO_InPortB(port);
}

int KvioDriverClient::OutPortB(WORD port, BYTE value) {
  return table_.KVIO_OutPortB == nullptr ? 0 : table_.KVIO_OutPortB(port, value);
}

DWORD KvioDriverClient::InPortD(WORD port) {
  return table_.KVIO_InPortD == nullptr ? 0 : table_.KVIO_InPortD(port);
}

int KvioDriverClient::OutPortD(WORD port, DWORD value) {
  return table_.KVIO_OutPortD == nullptr ? 0 : table_.KVIO_OutPortD(port, value);
}

DWORD KvioDriverClient::ReadPciConfigDword(DWORD bus, DWORD device, DWORD function,
                                           DWORD registerIndex) {
  // Bit 31 enables the configuration access; the masks keep each field within its own bits. Bus 0,
  // device 31, function 3, register index 16 gives 0x8000FB40. An index above 63 wraps around,
  // since only 8 bits of the byte offset are kept.
  DWORD address = 0x80000000u | (bus & 0xFF) << 16 | (device & 0x1F) << 11 | (function & 7) << 8 |
                  (registerIndex * 4 & 0xFC);
  // The address port selects the register that the data port then shows, so the order is fixed,
  // and another write to 0xCF8 in between would make the read return a different register.
  OutPortD(0xCF8, address);
  return InPortD(0xCFC);
}

DWORD KvioDriverClient::ReadPciConfig(DWORD bus, DWORD device, DWORD function, DWORD offset) {
  // Offset 0x4E reads dword 0x13 and shifts it right by 16, so bytes 0x4E and 0x4F arrive in the
  // low half and the upper half is 0. The read does not continue into the next dword.
  return ReadPciConfigDword(bus, device, function, offset / 4) >> ((offset & 3) * 8);
}

PVOID KvioDriverClient::MapMem(ULONGLONG address, DWORD length) {
  return table_.KVIO_MapMem == nullptr ? nullptr : table_.KVIO_MapMem(address, length);
}

// Takes the address that MapMem returned; the driver's reserved argument is passed as 0.
BOOL KvioDriverClient::UnmapMem(PVOID linear) {
  return table_.KVIO_UnmapMem == nullptr ? FALSE : table_.KVIO_UnmapMem(linear, 0);
}

// Created on first use and never deleted, so the library stays loaded until the process ends and
// code that runs during shutdown can still call it.
KvioDriverClient& KvioDriver() {
  static auto* driver = new KvioDriverClient();
  return *driver;
}

bool LoadKvioDriver() {
  return KvioDriver().Load();
}
int ReadMsr(DWORD index, DWORD data[2]) {
  return KvioDriver().ReadMsr(index, data);
}
UINT64 ReadMsr64(DWORD index) {
  return KvioDriver().ReadMsr64(index);
}
int WriteMsr(DWORD index, DWORD data[2]) {
  return KvioDriver().WriteMsr(index, data);
}
int WriteMsr(DWORD index, DWORD low, DWORD high) {
  return KvioDriver().WriteMsr(index, low, high);
}
int InPortB(WORD port) {
  return KvioDriver().InPortB(port);
}
int OutPortB(WORD port, BYTE value) {
  return KvioDriver().OutPortB(port, value);
}
DWORD InPortD(WORD port) {
  return KvioDriver().InPortD(port);
}
int OutPortD(WORD port, DWORD value) {
  return KvioDriver().OutPortD(port, value);
}
DWORD ReadPciConfigDword(DWORD bus, DWORD device, DWORD function, DWORD registerIndex) {
  return KvioDriver().ReadPciConfigDword(bus, device, function, registerIndex);
}
DWORD ReadPciConfig(DWORD bus, DWORD device, DWORD function, DWORD offset) {
  return KvioDriver().ReadPciConfig(bus, device, function, offset);
}
PVOID KvioMapMem(ULONGLONG address, DWORD length) {
  return KvioDriver().MapMem(address, length);
}
// The second parameter is ignored, and the client passes its own 0 to the driver.
BOOL KvioUnmapMem(PVOID linear, DWORD /*reserved*/) {
  return KvioDriver().UnmapMem(linear);
}
