// BoardDesk's own log file (the logging library's record of this deliverable). Formats are
// narrow with Windows rules: "%s" narrow text, "%ls" wide.
#pragma once

namespace boarddesk {

// A stamped line.
void FileLog(const char* format, ...);
// A stamped line followed by the text of the calling thread's last system error.
void FileLogError(const char* format, ...);
// A line of the C run-time's wide formatted output to the standard output stream.
void ConsoleLog(const wchar_t* format, ...);

}  // namespace boarddesk
