// What the program stand-in writes about each start: one JSON line of
// <root>/programs/journal.jsonl per run.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kvprogram {

// The run as the started program sees it: its file name and path, command line and its words,
// current folder, session (0 for a service's program, else the user's session 1), the service it
// runs for, its process id and its environment.
nlohmann::json DescribeRun();

// Appends the line under a file lock; false when the journal cannot be written.
bool AppendToJournal(const nlohmann::json& line);

// The exit code that machine.json's "programs" section gives the program's file name (matched
// without letter case), 0 when it gives none.
unsigned ExitCodeFor(const std::wstring& fileName);

}  // namespace kvprogram
