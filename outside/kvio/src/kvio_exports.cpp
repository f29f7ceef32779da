// The entry points of the maker's I/O driver library, over the simulated register file. Mapped
// physical memory is a private copy of the window asked for; KVIO_UnmapMem and
// UnmapPhysicalMemory free it.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "physical_memory.h"
#include "register_file.h"
#include "win32.h"

namespace {

// Objects of the module itself (not left on the heap): the library is unloaded with
// FreeLibrary, and what it allocated for itself goes with it.
kvio_standin::RegisterFile& Registers() {
  static kvio_standin::RegisterFile registers(KVIO_MODULE_NAME);
  return registers;
}

std::mutex& MappingLock() {
  static std::mutex lock;
  return lock;
}

std::map<void*, size_t>& Mappings() {
  static std::map<void*, size_t> mappings;
  return mappings;
}

void* Map(ULONGLONG address, DWORD length) {
  std::string bytes;
  bool mapped = kvio_standin::ReadPhysicalMemory(address, length, &bytes);
  Registers().NoteMapping(address, length, mapped);
  if (!mapped)
    return nullptr;
  char* copy = new (std::nothrow) char[bytes.size()];
  if (copy == nullptr)
    return nullptr;
  std::memcpy(copy, bytes.data(), bytes.size());
  std::lock_guard<std::mutex> hold(MappingLock());
  Mappings()[copy] = bytes.size();
  return copy;
}

BOOL Unmap(void* linear) {
  std::lock_guard<std::mutex> hold(MappingLock());
  auto found = Mappings().find(linear);
  if (found == Mappings().end())
    return FALSE;
  delete[] static_cast<char*>(found->first);
  Mappings().erase(found);
  return TRUE;
}

}  // namespace

KOVO_EXPORT_C BOOL WINAPI KVIO_Open(LPVOID /*reserved*/) {
  return Registers().Open() ? TRUE : FALSE;
}

KOVO_EXPORT_C BOOL WINAPI KVIO_ReadMSR(DWORD index, DWORD* data) {
  if (data == nullptr)
    return FALSE;
  uint64_t value = 0;
  bool ok = Registers().ReadMsr(index, &value);
  data[0] = static_cast<DWORD>(value);
  data[1] = static_cast<DWORD>(value >> 32);
  return ok ? TRUE : FALSE;
}

KOVO_EXPORT_C BOOL WINAPI KVIO_WriteMSR(DWORD index, DWORD* data) {
  if (data == nullptr)
    return FALSE;
  return Registers().WriteMsr(index, static_cast<uint64_t>(data[1]) << 32 | data[0]) ? TRUE : FALSE;
}

KOVO_EXPORT_C int WINAPI KVIO_InPortB(WORD port) {
  return Registers().InPortByte(port);
}

KOVO_EXPORT_C BOOL WINAPI KVIO_OutPortB(WORD port, BYTE value) {
  Registers().OutPortByte(port, value);
  return TRUE;
}

KOVO_EXPORT_C DWORD WINAPI KVIO_InPortD(WORD port) {
  return Registers().InPortDword(port);
}

KOVO_EXPORT_C BOOL WINAPI KVIO_OutPortD(WORD port, DWORD value) {
  Registers().OutPortDword(port, value);
  return TRUE;
}

KOVO_EXPORT_C PVOID WINAPI MapPhysToLin(ULONGLONG address, DWORD length, HANDLE* section) {
  void* linear = Map(address, length);
  if (section != nullptr)
    *section = linear;
  return linear;
}

KOVO_EXPORT_C BOOL WINAPI UnmapPhysicalMemory(HANDLE /*section*/, PVOID linear) {
  return Unmap(linear);
}

KOVO_EXPORT_C PVOID WINAPI KVIO_MapMem(ULONGLONG address, DWORD length) {
  return Map(address, length);
}

KOVO_EXPORT_C BOOL WINAPI KVIO_UnmapMem(PVOID linear, DWORD /*reserved*/) {
  return Unmap(linear);
}
