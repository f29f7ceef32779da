// The machine's SMBIOS structure table, as its firmware publishes it. The firmware-table call
// ('RSMB') and the I/O driver stand-ins' physical-memory windows both answer from here, so the
// two ways of reading the table see the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kovo/export.h"

namespace plat {

struct SmbiosTable {
  uint8_t majorVersion = 0;
  uint8_t minorVersion = 0;
  uint8_t dmiRevision = 0;
  std::string structures;  // the structure table, from the first structure's type byte on
};

// The table of the machine description's "smbios" section, taken from the first that applies:
// "source": "live" and the host's /sys/firmware/dmi/tables readable (read only, never changed);
// "table" (hex digits, blanks allowed); "tableFile" (a file in the machine root, by a relative
// path that does not leave it, or a Windows path "C:\..." on a drive of the machine); else the
// structures built from the identity texts. False when the
// machine has no smbios section or its table cannot be read.
KOVO_EXPORT bool MachineSmbiosTable(SmbiosTable* table);

// SMBIOS structures of types 0, 1 and 2 and the end-of-table structure, built from the identity
// texts of an "smbios" section (biosVendor, biosVersion, biosReleaseDate, systemManufacturer,
// systemProduct, systemVersion, systemSerialNumber, boardManufacturer, boardProduct, boardVersion,
// boardSerialNumber). Missing or empty texts become string number 0.
KOVO_EXPORT std::string BuildSmbiosStructures(const nlohmann::json& identity);

// The host's own table from /sys/firmware/dmi/tables; false when the kernel does not show it to
// this user.
KOVO_EXPORT bool ReadHostSmbiosTable(SmbiosTable* table);

// Hex digits, two per byte, with blanks and line breaks allowed between bytes; false on anything
// else.
KOVO_EXPORT bool ParseHexBytes(std::string_view hex, std::string* bytes);

}  // namespace plat
