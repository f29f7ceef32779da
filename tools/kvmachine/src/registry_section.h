// The "registry" section of a machine description: keys with typed values that init writes into
// the new machine's hives through the layer's own Reg* calls, so the hives are in the one format
// that every program reads.
//
//   "registry": {
//     "HKLM\\SOFTWARE\\KOVO": { "Name": "text", "Count": { "dword": 5 } },
//     "HKLM\\SOFTWARE\\KOVO\\Empty": {}
//   }
//
// A plain text is REG_SZ; a typed value is an object with one member: "sz", "expand_sz" (text),
// "multi_sz" (array of texts), "dword" (0 to 4294967295), "qword" (0 to 2^64-1) or "binary" (hex
// text). The value name "" is the key's default value.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "win32.h"

namespace kvmachine {

struct RegistryValue {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;  // as RegSetValueExW takes it
};

struct RegistryKey {
  std::string path;  // as the description wrote it, for messages
  HKEY root = nullptr;
  std::wstring subKey;
  std::vector<RegistryValue> values;
};

// Throws Failure naming the key or value at fault; nothing is written by parsing.
std::vector<RegistryKey> ParseRegistrySection(const nlohmann::json& section);

// Writes the keys into the machine that KOVO_MACHINE names (see MachineScope), then flushes its
// hives. Throws Failure with the Win32 error of the first call that fails.
void WriteRegistry(const std::vector<RegistryKey>& keys);

// Writes each hive file of the machine that KOVO_MACHINE names whole, with every change the
// layer logged beside it, so a person reading the file sees the whole hive.
void FlushRegistry();

}  // namespace kvmachine
