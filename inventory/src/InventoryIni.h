// HWInfo.ini, where the collection run keeps what it last sent: UTF-16LE with a byte-order mark,
// written and read only through the profile functions, values as quoted SQL literals.
#pragma once

#include <string>

namespace inventory {

// The file exists with its byte-order mark before anything writes it, on every path of the run:
// a file that the profile functions created would be narrow text and lose non-ASCII facts.
void EnsureIniFile(const std::wstring& path);

// A value as stored ("" when missing). The buffer holds the longest value a run writes, so long
// values (adapter lists, USB lists, JSON facts) compare equal when they have not changed.
std::wstring ReadIni(const std::wstring& path, const wchar_t* section, const wchar_t* key);
void WriteIni(const std::wstring& path, const wchar_t* section, const wchar_t* key,
              const std::wstring& value);

// "'" + text + "'".
std::wstring Quoted(const std::wstring& text);
// A probe's narrow result, decoded as the probes wrote it (the ANSI code page, UTF-8 here; byte
// by byte when it is not valid), then quoted; a null result is "''".
std::wstring QuotedNarrow(const char* text);

}  // namespace inventory
