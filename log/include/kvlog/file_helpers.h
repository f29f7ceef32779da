// The small file and path helpers of the logger's set-up, available to the deliverable's own code.
// Narrow paths and names are in the ANSI code page. Helpers that report a failure do so through
// the logger record they are given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvlog/file_logger.h"

namespace kvlog {

// Reads an open file. With `intoCallerBuffer` at most `capacity` bytes go into `callerBuffer`;
// otherwise a zero-filled buffer of the file size + 1 is allocated and handed back through
// *buffer (free it with std::free). *count receives the bytes read.
bool readBytesFileShare(FileLogger& logger, HANDLE file, char** buffer, DWORD* count,
                        bool intoCallerBuffer, char* callerBuffer, DWORD capacity,
                        bool closeHandle);
// The whole file in a new zero-terminated buffer (free it with std::free).
bool readFileToBuffer(FileLogger& logger, const wchar_t* path, char** buffer, DWORD* size);
// The whole file; empty when it is missing, a folder, or cannot be read whole.
std::string readFileToString(FileLogger& logger, const char* path);
// Creates (or empties) the file and writes the bytes; does not flush.
bool writeStringToFile(FileLogger& logger, const char* path, const char* bytes, DWORD count);

// The executable's file name without folder and without its last extension.
void getExeBaseName(wchar_t (&out)[MAX_PATH]);
// Creates every missing level of the folder path.
bool createDirectoryTree(const wchar_t* path);
std::string wideToAnsi(const wchar_t* text);
std::wstring ansiToWide(const char* text);
// -1 when the file cannot be opened or measured.
int64_t getFileSize64(const char* path);
// Appends the bare names of all files in the folder and, in turn, its sub-folders.
void listFilesRecursive(std::vector<std::string>& names, const std::string& folder);

}  // namespace kvlog
