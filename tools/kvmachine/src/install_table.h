// The install table: where each built deliverable, stand-in and data file goes on the machine.
// It is data (install-table.json beside the sources, compiled into kvmachine) so later work adds
// a line rather than code:
//
//   { "entries": [ { "file": "BoardDesk.dll", "kind": "deliverable",
//                    "to": "C:\\Program Files\\KOVO\\...\\BoardDesk\\BoardDesk.dll",
//                    "note": "why this place, when no document fixes it",
//                    "signer": "another publisher's name, when not the maker's" } ] }
#pragma once

#include <string>
#include <vector>

namespace kvmachine {

struct InstallEntry {
  std::string file;  // the file name in the build folder
  std::wstring to;   // its Windows path on the machine
  std::string kind;  // "deliverable", "stand-in" or "data"
  // "signer": the subject of another publisher's development certificate that signs the file in
  // place of the maker's (for outside libraries that their callers expect from their own
  // vendor); empty: the maker.
  std::string signer;
};

// Throws Failure naming `origin` and the entry at fault.
std::vector<InstallEntry> ParseInstallTable(const std::string& text, const std::string& origin);

// Reads a table file in place of the built-in one.
std::vector<InstallEntry> LoadInstallTable(const std::string& path);

// The text of install-table.json as it was at build time.
const char* BuiltInInstallTableText();

}  // namespace kvmachine
