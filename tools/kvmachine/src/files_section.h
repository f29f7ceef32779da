// The "files" section of a machine description: files that init places on the machine's drives,
// keyed by their Windows path.
//
//   "files": {
//     "C:\\ProgramData\\KOVO\\note.txt": "inline text, written as UTF-8",
//     "C:\\ProgramData\\KOVO\\state.ini": { "text": "[A]\r\nB=1\r\n", "encoding": "utf-16le" },
//     "C:\\ProgramData\\KOVO\\profile.xml": { "from": "files/profile.xml" }
//   }
//
// "from" names a file beside machine.json (a relative path that stays in that folder); its bytes
// are copied as they are. "encoding" "utf-16le" writes the text with a byte-order mark, as
// Windows tools write their Unicode INI files; the default is "utf-8".
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvmachine {

struct PlacedFile {
  std::wstring windowsPath;
  std::string content;  // the exact bytes to write
};

// Reads every "from" file now, so that a missing one is found before anything is written.
// `descriptionFolder` is the folder of machine.json; empty when the description has no folder.
std::vector<PlacedFile> ParseFilesSection(const nlohmann::json& section,
                                          const std::string& descriptionFolder);

}  // namespace kvmachine
