/*
 * Answers a request for the raw SMBIOS table with an 8-byte header followed by the structure bytes
 * of the simulated machine. A caller can ask with a null or short buffer to learn the size, then
 * call again with enough room.
 */
#include "win32/firmware.h"

#include <cstring>
#include <limits>

#include "plat/smbios.h"

UINT GetSystemFirmwareTable(DWORD providerSignature, DWORD /*tableId*/, PVOID buffer,
                            DWORD bufferSize) {
  if (providerSignature != RSMB_PROVIDER_SIGNATURE) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
  }
  plat::SmbiosTable table;
  try {
    // The limit leaves room for the 8 header bytes, so that the sum below cannot wrap.
    if (!plat::MachineSmbiosTable(&table) ||
        table.structures.size() > std::numeric_limits<DWORD>::max() - 8) {
      SetLastError(ERROR_NOT_FOUND);
      return 0;
    }
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const DWORD length = static_cast<DWORD>(table.structures.size());
  const UINT needed = length + 8;
  // The buffer stays untouched, yet the return value is not zero; callers must compare it with
  // their buffer size to recognise success.
  if (buffer == nullptr || bufferSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return needed;
  }
  auto* out = static_cast<BYTE*>(buffer);
  out[0] = 0;  // Used20CallingMethod
  out[1] = table.majorVersion;
  out[2] = table.minorVersion;
  out[3] = table.dmiRevision;
  // The length goes out lowest byte first: 0x1234 is written as 34 12 00 00.
  for (int i = 0; i < 4; ++i)
    out[4 + i] = static_cast<BYTE>(length >> (8 * i));
  std::memcpy(out + 8, table.structures.data(), length);
  SetLastError(ERROR_SUCCESS);
  return needed;
}
