// Fuzz target of the SMBIOS walker: the input is what the firmware-table call answers (the 8-byte
// raw SMBIOS header and the structure table), and the whole table is walked and read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "system/DMI.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;

UINT WINAPI FirmwareTableFromInput(DWORD, DWORD, PVOID buffer, DWORD size) {
  if (g_size > 0xFFFFFFFFu)
    return 0;
  if (buffer != nullptr && size >= g_size && g_size > 0)
    std::memcpy(buffer, g_data, g_size);
  return static_cast<UINT>(g_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_data = data;
  g_size = size;
  qv::DmiReader reader(std::make_unique<qv::DmiHelpByAPI>(&FirmwareTableFromInput));
  if (!reader.Open())
    return 0;
  size_t checksum = 0;
  for (int steps = 0; !reader.IsDone() && steps < 100000; ++steps, reader.Next()) {
    checksum += reader.GetType();
    const BYTE* structure = reader.GetStructure();
    for (BYTE i = 0; i < reader.GetLength(); ++i)
      checksum += structure[i];
    for (int n = -1; n <= 258; ++n)
      checksum += reader.GetString(n).size();
  }
  return checksum == 0xFFFFFFFF ? 1 : 0;  // keeps the reads from being optimised away
}
