// The inventory plug-in's own log file (the logging library's record of this deliverable).
// Formats are narrow with Windows rules: "%s" narrow text, "%ls" wide.
#pragma once

namespace inventory {

// A stamped line.
void FileLog(const char* format, ...);
// A line without a stamp.
void FileLogPlain(const char* format, ...);

}  // namespace inventory
