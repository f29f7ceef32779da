// What the tests of the landing-page libraries share: the built module loaded as BoardDesk loads
// it, SMBIOS tables written byte by byte, and the log files of the ALL folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "win32.h"

namespace landing_testing {

// A module loaded by its full Windows path with LoadLibraryW and freed with FreeLibrary.
class LoadedModule {
 public:
  explicit LoadedModule(const std::string& hostPath);

  HMODULE handle() const { return module_.Get(); }
  template <typename Function>
  Function Get(const char* name) const {
    return ProcAs<Function>(GetProcAddress(module_.Get(), name));
  }

 private:
  ScopedModule module_;
};

// One SMBIOS structure: the formatted area after its 4-byte header, and its strings.
struct Structure {
  uint8_t type;
  std::vector<uint8_t> body;
  std::vector<std::string> strings;
};
// The bytes of the structures in order, each with its header (handle = its position).
std::string StructureBytes(const std::vector<Structure>& structures);
// The hex text of an "smbios" section's "table".
std::string HexOf(const std::string& bytes);

// A type-40 entry: its name string number and value bytes.
struct Entry {
  uint8_t nameString;
  std::vector<uint8_t> value;
};
// An Additional Information structure whose entries are named by its strings.
Structure AdditionalInformation(const std::vector<Entry>& entries,
                                const std::vector<std::string>& names);
// A baseboard structure with the maker and product texts.
Structure Baseboard(const std::string& maker, const std::string& product);
Structure EndOfTable();

// The text of a host file; empty when it cannot be read.
std::string ReadHostFile(const std::string& path);
// The names of the files in a host folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder);
// The host path of "C:\ProgramData\KOVO\ALL" on the current machine.
std::string AllLogFolder();
// The base name of the log files of this test program (its executable's base name).
std::string LogBaseName();

}  // namespace landing_testing
